import { afterEach, describe, expect, it } from "vitest";
import { callKept, getConfig, listen, onNotificationAction } from "./client";
import { backEnd } from "./testing/backEnd";


afterEach(() => {
  delete window.webkit;
});

describe("listen", () => {
  it("subscribes with the back end, hands over payloads and stops by id", async () => {
    const sent = backEnd(() => ({ ok: true, value: 7 }));
    const heard: unknown[] = [];
    const stop = await listen("folder-changed", (payload) => heard.push(payload));
    expect(sent).toEqual([{ cmd: "plugin:event|listen", args: { event: "folder-changed" } }]);
    window.__velmoEvent?.("folder-changed", "/r/Work");
    window.__velmoEvent?.("committed", null);
    expect(heard).toEqual(["/r/Work"]);
    stop();
    window.__velmoEvent?.("folder-changed", "/r/Work");
    expect(heard).toEqual(["/r/Work"]);
    expect(sent[1]).toEqual({ cmd: "plugin:event|unlisten", args: { event: "folder-changed", eventId: 7 } });
  });

  it("keeps no callback when the back end refuses", async () => {
    backEnd(() => ({ ok: false, error: "Command plugin:event|listen not allowed by ACL" }));
    const heard: unknown[] = [];
    await expect(listen("committed", (p) => heard.push(p))).rejects.toBe(
      "Command plugin:event|listen not allowed by ACL",
    );
    window.__velmoEvent?.("committed", null);
    expect(heard).toEqual([]);
  });
});

describe("a shared question", () => {
  it("is sent once while its answer is on its way, and again after", async () => {
    const answers: ((value: unknown) => void)[] = [];
    const sent = backEnd(() => new Promise((resolve) => answers.push((value) => resolve({ ok: true, value }))));
    const first = getConfig();
    const second = getConfig();
    await Promise.resolve();
    answers.shift()!({ fontSize: 15 });
    expect(await first).toEqual({ fontSize: 15 });
    expect(await second).toEqual({ fontSize: 15 });
    const third = getConfig();
    await new Promise((done) => setTimeout(done, 0));
    answers.shift()!({ fontSize: 18 });
    expect(await third).toEqual({ fontSize: 18 });
    expect(sent.map((c) => c.cmd)).toEqual(["get_config", "get_config"]);
  });
});

describe("a kept answer", () => {
  it("is sent again only when it changed, and is the very same object meanwhile", async () => {
    let due: unknown = [{ id: "A" }];
    const sent = backEnd(() => (due === null ? { ok: false, error: "unreadable" } : { ok: true, value: due }));
    const first = await callKept("load_due", { path: "/r/Work" });
    expect(first).toEqual([{ id: "A" }]);
    // The digest is of the answer, whatever the arguments that brought it.
    expect(await callKept("load_due", { path: "/r/Home" })).toBe(first);
    due = null;
    await expect(callKept("load_due", { path: "/r/Work" })).rejects.toBe("unreadable");
    due = [{ id: "B" }];
    expect(await callKept("load_due", { path: "/r/Work" })).toEqual([{ id: "B" }]);
    expect(await callKept("load_captures", { path: "/r/Work" })).toEqual([{ id: "B" }]);
    const a = JSON.stringify([{ id: "A" }]);
    expect(sent.map((call) => [call.cmd, call.known])).toEqual([
      ["load_due", ""],
      ["load_due", a],
      ["load_due", a],
      ["load_due", a],
      ["load_captures", ""],
    ]);
  });
});

describe("onNotificationAction", () => {
  it("hears which notification was tapped", async () => {
    const sent = backEnd(() => ({ ok: true, value: 3 }));
    const taps: unknown[] = [];
    await onNotificationAction((action) => taps.push(action.notification.extra));
    expect(sent).toEqual([{ cmd: "plugin:notification|listen", args: {} }]);
    window.__velmoEvent?.("notification-action", {
      actionId: "tap",
      notification: { id: null, title: "Captured", body: "Pay rent", extra: { kind: "captured" } },
    });
    expect(taps).toEqual([{ kind: "captured" }]);
  });
});
