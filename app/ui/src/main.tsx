import "./lib/immediateTasks";
import "./startup";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import "./i18n";
import { App } from "./App";
import { whenAppInitEndsOrAfter } from "./hooks/useAppInit";
import { initTheme } from "./stores/themeStore";

/**
 * How long the first render waits for the start-up sequence. Rendering the loading view takes the
 * page's only thread for tens of milliseconds, during which the sequence's replies wait; a quick
 * start therefore goes straight from the splash to the ready layout, and a slow one still shows the
 * loading view after this long. (The sequence usually ends 60-100 ms after this script began.)
 */
const FIRST_RENDER_WAIT_MS = 250;

// The theme store takes over from the boot script before the first render.
initTheme();

const root = createRoot(document.getElementById("root")!);
whenAppInitEndsOrAfter(FIRST_RENDER_WAIT_MS, () =>
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
