import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { startDragging } from "./client";
import { sendStartupReport, startWindowShown } from "./boot";
import { installDragRegions } from "./drag";
import { startSession } from "./folders/session";
import { markStartup, markStartupAt } from "./startup";

// The document's bytes arrived before any script ran; its own clock says when.
const navigation = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
if (navigation) markStartupAt("ui: document loaded", navigation.responseEnd);
markStartup("ui: bundle running");
void document.fonts.ready.then(() => markStartup("ui: fonts ready"));

// The first questions of the start go out before the first render, which
// takes a while: their answers are back by the time it is done.
void startSession();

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
