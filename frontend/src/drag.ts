// The window has no title bar: a primary press on an element marked with
// `data-drag-region` (the element itself, not its children) moves the window.

export function installDragRegions(target: EventTarget, startDragging: () => void): () => void {
  const onDown = (event: Event) => {
    const mouse = event as MouseEvent;
    if (mouse.button !== 0) return;
    const element = mouse.target as Element | null;
    if (!element || typeof element.hasAttribute !== "function" || !element.hasAttribute("data-drag-region")) return;
    event.preventDefault();
    startDragging();
  };
  target.addEventListener("mousedown", onDown);
  return () => target.removeEventListener("mousedown", onDown);
}
