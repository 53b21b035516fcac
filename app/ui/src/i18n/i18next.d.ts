import "i18next";
import type { resources } from "./resources";

type EnglishResources = (typeof resources)["en"];

declare module "i18next" {
  interface CustomTypeOptions {
    // The page looks unprefixed keys up in "common" and names every other namespace in the key
    // ("chat:welcome.title"). Listing all namespaces after "common" types exactly that: plain keys
    // of "common" and prefixed keys of every namespace.
    defaultNS: readonly ["common", ...Exclude<keyof EnglishResources, "common">[]];
    resources: EnglishResources;
  }
}
