import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { appReady, startDragging, startupReport } from "./client";
import { installDragRegions } from "./drag";
import { SHOW_MARKS, detectShown, markStartup, takeStartupReport } from "./startup";

markStartup("ui: bundle running");

// The window stays hidden until the page has painted; the shell shows it on
// `app_ready` (and by itself after 5 s).
detectShown((trigger) => {
  markStartup(SHOW_MARKS[trigger]);
  appReady().catch(() => {});
});

installDragRegions(document, () => {
  startDragging().catch(() => {});
});

// With no folder drawn the report goes out on its fallback timer.
setTimeout(() => {
  const report = takeStartupReport();
  if (report) startupReport(report.origin, report.marks).catch(() => {});
}, 15_000);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
