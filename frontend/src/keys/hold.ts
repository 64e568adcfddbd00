// Keys pressed while an action waits for the answer that decides what they
// act on are held, and pressed again in order once that answer is in. A task
// drawn in its cell before the back end has written it is the case: a key
// meant for that task must reach it, not the empty cell the board still holds.

/** How long keys are held at most: a back end that does not answer must not
 * leave the window deaf. */
export const HOLD_LIMIT_MS = 2000;

/** Holds every key press on `target` from now until the returned function
 * runs. With `replay` the held presses are dispatched again, in order, to the
 * element that has the focus then, so they run as if pressed at that moment;
 * without, they are dropped, because what they were meant for did not come
 * to be. After HOLD_LIMIT_MS the held presses are dropped and keys pass
 * again. Only the first call of the returned function counts. */
export function holdKeys(target: Window = window): (replay: boolean) => void {
  const held: KeyboardEvent[] = [];
  const take = (event: Event) => {
    event.preventDefault();
    event.stopImmediatePropagation();
    held.push(event as KeyboardEvent);
  };
  target.addEventListener("keydown", take, { capture: true });
  let over = false;
  const release = (replay: boolean) => {
    if (over) return;
    over = true;
    clearTimeout(limit);
    target.removeEventListener("keydown", take, { capture: true });
    if (!replay) return;
    const document = target.document;
    for (const press of held) {
      const { key, code, location, repeat, ctrlKey, shiftKey, altKey, metaKey } = press;
      (document.activeElement ?? document.body).dispatchEvent(
        new KeyboardEvent("keydown", { key, code, location, repeat, ctrlKey, shiftKey, altKey, metaKey, bubbles: true, cancelable: true, composed: true }),
      );
    }
  };
  const limit = setTimeout(() => release(false), HOLD_LIMIT_MS);
  return release;
}
