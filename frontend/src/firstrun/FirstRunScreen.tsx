import { useEffect, useRef, useState, type ReactNode } from "react";
import { create } from "zustand";
import { useStore as useZustand } from "zustand";
import {
  chooseDirectory,
  chooseRepo,
  chooseSaveLocation,
  developerTools,
  folderNameProblem,
  getConfig,
  inspectFolder,
  installDeveloperTools,
  makeRepo,
  missingRepo,
  newFolder,
} from "../client";
import { firstRunDrawn } from "../boot";
import { handOver } from "../folders/session";
import { useKeyBindings } from "../keys/bind";
import { traceAction, type TraceVia } from "../trace";
import { buttonsOf, createFirstRun, lastComponent, type Button, type FirstRun, type FirstRunState } from "./machine";

// Each first run the root starts gets a screen of its own.
const useRound = create(() => 0);

/** The first-run screen, made afresh whenever the root starts a first run again. */
export function FirstRunScreen() {
  const round = useRound();
  return <Screen key={round} />;
}

function realFirstRun(): FirstRun {
  return createFirstRun({
    developerTools,
    installDeveloperTools,
    missingRepo,
    brokenSettings: () => getConfig().then((read) => (read.broken ? read.problem : null)),
    chooseDirectory,
    // GTK's choosers let the person make folders as they go.
    chooseNewRepo: () => chooseSaveLocation("Make a new repo", "tasks"),
    newFolder,
    inspectFolder,
    folderNameProblem,
    makeRepo,
    chooseRepo,
    handOver: (made) =>
      void handOver(made).then((found) => {
        if (!found) useRound.setState((round) => round + 1, true);
      }),
  });
}

const CONTROLS = "input, button";

function Screen() {
  const [run] = useState(realFirstRun);
  const state = useZustand(run);
  const { step } = state;
  const buttons = buttonsOf(step);
  const box = useRef<HTMLDivElement>(null);
  const lastFocused = useRef<HTMLElement | null>(null);

  const controls = () => Array.from(box.current?.querySelectorAll<HTMLElement>(CONTROLS) ?? []);
  const buttonElements = () => Array.from(box.current?.querySelectorAll<HTMLButtonElement>("button") ?? []);

  const press = (button: Button, via: TraceVia) => {
    traceAction("firstRun", via, { text: button.label });
    void run.press(button.press);
  };

  useEffect(() => {
    void run.check();
  }, [run]);

  useEffect(firstRunDrawn, []);

  // While git is missing, coming back to the window (from installing it) checks again.
  useEffect(() => {
    if (step.name !== "tools") return;
    const again = () => void run.check();
    window.addEventListener("focus", again);
    return () => window.removeEventListener("focus", again);
  }, [run, step.name]);

  // A new step focuses its first control: the form's first field, else the first button.
  useEffect(() => {
    controls()[0]?.focus();
  }, [step]);

  // After any other change focus stays inside the screen. Looked at once the
  // event that caused the change is over, so focus moving between two
  // controls (on no element in between) is left alone.
  useEffect(() => {
    const later = setTimeout(() => {
      if (!box.current?.contains(document.activeElement)) controls()[0]?.focus();
    });
    return () => clearTimeout(later);
  });

  // Focus that leaves the screen, for another element or for none, comes back
  // to where it was, or to the first control.
  useEffect(() => {
    const comeBack = () => {
      const back = lastFocused.current;
      (back && box.current?.contains(back) ? back : controls()[0])?.focus();
    };
    let later: ReturnType<typeof setTimeout> | undefined;
    const onFocusIn = (event: FocusEvent) => {
      clearTimeout(later);
      const target = event.target;
      if (target instanceof HTMLElement && box.current?.contains(target)) {
        if (target.matches(CONTROLS)) lastFocused.current = target;
        return;
      }
      comeBack();
    };
    // A window that loses the focus keeps its focused element; only focus
    // dropped within the page leaves none.
    const onFocusOut = () => {
      clearTimeout(later);
      later = setTimeout(() => {
        if (document.hasFocus() && !box.current?.contains(document.activeElement)) comeBack();
      });
    };
    document.addEventListener("focusin", onFocusIn);
    document.addEventListener("focusout", onFocusOut);
    return () => {
      clearTimeout(later);
      document.removeEventListener("focusin", onFocusIn);
      document.removeEventListener("focusout", onFocusOut);
    };
  }, []);

  const moveFocus = (by: 1 | -1) => {
    const all = buttonElements();
    if (all.length === 0) return;
    const at = all.indexOf(document.activeElement as HTMLButtonElement);
    const next = at < 0 ? all[0] : all[Math.min(Math.max(at + by, 0), all.length - 1)];
    next.focus();
    traceAction("firstRun", "key", { text: next.dataset.label ?? "" });
  };

  useKeyBindings(
    {
      firstRunGo: () => {
        const focused = buttonElements().find((element) => element === document.activeElement);
        const chosen = buttons.find((button) => button.label === focused?.dataset.label) ?? buttons[0];
        if (chosen) press(chosen, "key");
      },
      firstRunPrev: () => moveFocus(-1),
      firstRunNext: () => moveFocus(1),
    },
    false,
  );

  const row = (
    <div className="flex gap-2">
      {buttons.map((button) => (
        <button
          key={button.label}
          // Enter in a field of the form clicks its submit button, with no pointer.
          type={button.press === "submit" ? "submit" : "button"}
          data-label={button.label}
          className="border border-(--ve-grid-line) px-3 py-1 text-(--ve-resting) outline-none focus:border-(--ve-cursor) focus:text-(--ve-fg) focus:ve-selected-fill focus:after:text-xs focus:after:content-['_↵']"
          onClick={(event) => {
            event.preventDefault();
            press(button, event.detail === 0 ? "key" : "click");
          }}
        >
          {button.label}
        </button>
      ))}
    </div>
  );

  return (
    <div ref={box} className="m-auto flex w-full max-w-[32rem] flex-col gap-4 text-sm" aria-label="First run">
      <div tabIndex={0} onFocus={() => controls().at(-1)?.focus()} />
      {state.brokenSettings !== null && (
        <div data-broken-settings className="flex flex-col gap-1 text-(--ve-warn)">
          <p>Velmo may be set up already: its settings file does not parse, so it cannot tell which repo is yours. Mend the file and start Velmo again, rather than make another repo.</p>
          <p>{state.brokenSettings}</p>
        </div>
      )}
      {stepBody(state, run, row)}
      {state.error !== null && (
        <p role="alert" className="text-(--ve-warn)">
          {state.error}
        </p>
      )}
      <div tabIndex={0} onFocus={() => controls()[0]?.focus()} />
    </div>
  );
}

function stepBody(state: FirstRunState, run: FirstRun, row: ReactNode): ReactNode {
  const { step } = state;
  switch (step.name) {
    case "checking":
      return null;
    case "welcome":
      return (
        <>
          {state.missing !== null && <p className="text-(--ve-warn)">The repo at {state.missing} isn’t there any more.</p>}
          <p>Your tasks live in a git repo of their own, as markdown files.</p>
          {row}
        </>
      );
    case "tools":
      return (
        <>
          <p>Velmo uses git, which you get from your system’s package manager</p>
          {row}
        </>
      );
    case "making":
      return <p>Making {lastComponent(step.path)}…</p>;
    case "opening":
      return <p>Opening…</p>;
    case "found":
      break;
  }
  const { found, needsIdentity } = step.inspected;
  const ownRepo = "Velmo keeps its tasks in a repo of their own. Pick an empty folder, or make one.";
  switch (found.kind) {
    case "notEmpty":
      return (
        <>
          <p>{ownRepo}</p>
          {row}
        </>
      );
    case "insideOtherRepo":
      return (
        <>
          <p>
            That’s inside the git repo at {found.repo}. {ownRepo}
          </p>
          {row}
        </>
      );
    case "insideVelmoRepo": {
      const name = lastComponent(found.repo);
      return (
        <>
          <p>
            That’s inside {name}. Open {name}?
          </p>
          {row}
        </>
      );
    }
    case "velmoRepo":
      if (!needsIdentity) return null;
  }
  return (
    <form className="flex flex-col gap-4" onSubmit={(event) => event.preventDefault()}>
      {found.kind === "empty" && (
        <Field label="Your first folder" value={state.folder} onChange={(text) => run.edit("folder", text)}>
          {state.nameProblem !== null && <p className="text-(--ve-warn)">{state.nameProblem}</p>}
        </Field>
      )}
      {needsIdentity && (
        <>
          <Field label="Name" value={state.name} onChange={(text) => run.edit("name", text)} />
          <Field label="Email" value={state.email} onChange={(text) => run.edit("email", text)} />
        </>
      )}
      {state.identityMissing && <p className="text-(--ve-warn)">Give a name and an email.</p>}
      {row}
    </form>
  );
}

function Field({ label, value, onChange, children }: { label: string; value: string; onChange: (text: string) => void; children?: ReactNode }) {
  return (
    <label className="flex flex-col gap-1">
      <span>{label}</span>
      <input
        className="w-full bg-(--ve-bg-soft) px-2 py-1 text-(--ve-fg) outline-none"
        value={value}
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
      />
      {children}
    </label>
  );
}
