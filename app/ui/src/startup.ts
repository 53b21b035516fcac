// Imported first by the main script: the start-up sequence begins while the rest of the interface
// code is still being evaluated and React renders for the first time, instead of in the root's
// first effect. Its commands wait on the core, not on the page, so the two overlap.
import { startAppInit } from "@/hooks/useAppInit";

// When the main script began, against the page's first paint (the paint timing entries).
performance.mark("main-script-start");
void startAppInit();
