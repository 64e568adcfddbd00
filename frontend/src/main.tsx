import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { startDragging } from "./client";
import { sendStartupReport, startWindowShown } from "./boot";
import { installDragRegions } from "./drag";
import { markStartup } from "./startup";

markStartup("ui: bundle running");

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The window stays hidden until the page has painted; the shell shows it on
// `app_ready` (and by itself after 5 s).
startWindowShown();

installDragRegions(document, () => {
  startDragging().catch(() => {});
});

// Without a folder drawn (a first run) the report goes out on this timer.
setTimeout(sendStartupReport, 15_000);
