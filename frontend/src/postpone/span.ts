// The remembered span: the last span (never a day) used to postpone. It
// starts from the saved view state and is saved with it.

import { create } from "zustand";
import { keepRememberedSpan } from "../folders/session";
import { postponementKey, readSpanKey, type Span } from "./rules";

export const useRemembered = create<{ span: Span | null }>()(() => ({ span: null }));

/** The remembered span in key form, or null. */
function rememberedKey(): string | null {
  const { span } = useRemembered.getState();
  return span ? postponementKey(span) : null;
}

keepRememberedSpan({
  restore: (key) => useRemembered.setState({ span: readSpanKey(key) }),
  key: rememberedKey,
  subscribe: (changed) => void useRemembered.subscribe(changed),
});
