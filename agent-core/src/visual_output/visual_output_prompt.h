#pragma once
// The system prompt's section on visual formats: which ones this client renders (tables, formulas,
// diagrams, SVG figures, chart blocks) and how the model should choose between them.

#include <string>

namespace lumadrift::agent {

struct VisualOutputFlags {
  bool svg = true;
  bool mermaid = true;
  bool latex = true;
  bool openui = true;
};

// No line feed at the end.
std::string visual_output_prompt(const VisualOutputFlags& flags);

}  // namespace lumadrift::agent
