import { describe, expect, it } from "vitest";
import { callCommand } from "./client";
import { sendStartupReport } from "./boot";
import { markStartup } from "./startup";

describe("the start-up report", () => {
  it("goes out once, with the marks and the spans of calls settled by then", async () => {
    const sent: { cmd: string; args: { marks?: { name: string; end?: number }[] } }[] = [];
    const pending: (() => void)[] = [];
    window.webkit = {
      messageHandlers: {
        velmo: {
          postMessage: (message: string) => {
            sent.push(JSON.parse(message));
            return new Promise((resolve) => pending.push(() => resolve('{"ok":true,"value":null}')));
          },
        },
      },
    };
    markStartup("ui: bundle running");
    const early = callCommand("get_config");
    pending.shift()!();
    await early;
    const late = callCommand("load_folder", { path: "/x" });

    sendStartupReport();
    sendStartupReport();
    pending.shift()!();
    await late;
    pending.forEach((resolve) => resolve());

    const reports = sent.filter((call) => call.cmd === "startup_report");
    expect(reports.length).toBe(1);
    expect(reports[0].args.marks!.map((m) => m.name)).toEqual(["ui: bundle running", "invoke get_config"]);
    expect(reports[0].args.marks![1].end).toBeTypeOf("number");
  });
});
