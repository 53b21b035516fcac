import { describe, expect, it } from "vitest";
import {
  createRequest,
  formFromPreset,
  newPresetForm,
  parseAdditional,
  parseParameter,
  PRESET_PARAMETERS,
  updateRequest,
} from "./presetForm";
import type { ParameterPreset } from "./types";

const spec = (key: string) => PRESET_PARAMETERS.find((p) => p.key === key)!;

describe("preset form", () => {
  it.each([
    ["temperature", "3", 2],
    ["temperature", "-1", 0],
    ["temperature", "abc", 0.7],
    ["max_tokens", "100.6", 101],
    ["max_tokens", "0", 1],
    ["presence_penalty", "", 0],
  ])("takes %s typed as %j as %d", (key, text, value) => {
    expect(parseParameter(spec(key), text)).toBe(value);
  });

  it.each([
    ["", undefined],
    ["  ", undefined],
    ['{"reasoning_effort":"low"}', { reasoning_effort: "low" }],
    ["[1,2]", null],
    ["null", null],
    ["{oops", null],
  ])("reads additional parameters %j", (text, parsed) => {
    expect(parseAdditional(text)).toEqual(parsed);
  });

  it("creates with only the switched-on parameters and a non-empty extra object", () => {
    const form = { ...newPresetForm(), name: "  Code Review ", additionalParams: "{}" };
    expect(createRequest(form, false)).toEqual({
      name: "Code Review",
      is_default: false,
      temperature: 0.7,
      top_p: 0.8,
    });
  });

  it("updates every parameter, clearing the ones switched off, and sends an emptied description as null", () => {
    const preset = {
      id: "p",
      name: "Old",
      description: "was here",
      temperature: 0.3,
      max_tokens: 2048,
      additional_params: { reasoning_effort: "low" },
    } as ParameterPreset;
    const form = formFromPreset(preset);
    expect(form.additionalParams).toBe('{\n  "reasoning_effort": "low"\n}');
    delete form.parameters.max_tokens;
    expect(updateRequest({ ...form, description: " " })).toEqual({
      name: "Old",
      description: null,
      additional_params: { reasoning_effort: "low" },
      temperature: 0.3,
      top_p: null,
      max_tokens: null,
      frequency_penalty: null,
      presence_penalty: null,
    });
  });
});
