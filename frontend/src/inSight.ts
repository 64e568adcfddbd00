import { useEffect, useLayoutEffect, useRef, useState, type DependencyList, type RefObject } from "react";

export type Box = { left: number; top: number; right: number; bottom: number };

/** How deep the layers that float over the window's lower part (`covers`:
 * the notice, the panels in the corner) reach up into a scrolling box
 * (`view`) over the column of an element kept in sight there (`kept`, its
 * left and right): the room the element may use is the box less that depth
 * at its bottom. A layer beside the element's column takes nothing, so a
 * panel in the corner leaves the cells away from it where they are. */
export function coveredDepth(view: Box, kept: Pick<Box, "left" | "right">, covers: readonly Box[]): number {
  let top = view.bottom;
  for (const cover of covers)
    if (cover.left < kept.right && kept.left < cover.right && cover.top < view.bottom && view.top < cover.bottom) top = Math.min(top, cover.top);
  return view.bottom - Math.max(top, view.top);
}

// The layers that float over the window's lower part, and the kept elements
// that look again when one comes, goes or changes its size.
const covers = new Set<Element>();
const onCoversChange = new Set<() => void>();
let coversChanged = false;
const coversChange = () => {
  // After the drawing that brought or took the layer, not in the middle of it.
  if (coversChanged) return;
  coversChanged = true;
  queueMicrotask(() => {
    coversChanged = false;
    for (const look of onCoversChange) look();
  });
};
let coverSizes: ResizeObserver | undefined;

/** The ref of a layer that floats over the window's lower part: while it is
 * drawn, what is kept in sight stays clear of it. */
export function coverRef(element: Element | null): (() => void) | undefined {
  if (!element) return;
  coverSizes ??= new ResizeObserver(coversChange);
  covers.add(element);
  coverSizes.observe(element);
  coversChange();
  return () => {
    covers.delete(element);
    coverSizes?.unobserve(element);
    coversChange();
  };
}

/** Keeps the element `find` answers in sight: its scrolling boxes scroll the
 * least that shows it (with its own scroll margin) after each drawing in
 * which `deps` changed, whenever the window or the zoom changes the room
 * there is, and whenever the element's own size changes (a tab whose count
 * is drawn into it grows past the edge). An element that is not there is
 * left alone. With `spare`, an empty element at the end of the scrolling
 * content, the element also stays clear of the layers over the window's
 * lower part: the spare grows as deep as they reach into the box over the
 * element, so the box can scroll the element up out of them. */
export function useInSight(find: () => Element | null | undefined, deps: DependencyList, spare?: RefObject<HTMLElement | null>): void {
  const latest = useRef(() => show(find(), spare?.current ?? null));
  latest.current = () => show(find(), spare?.current ?? null);
  const [look] = useState(() => () => latest.current());
  const [observer] = useState(() => new ResizeObserver(look));
  useLayoutEffect(() => {
    const element = find();
    look();
    if (!element) return;
    observer.observe(element);
    return () => observer.unobserve(element);
  }, deps);
  useEffect(() => {
    observer.observe(document.documentElement);
    onCoversChange.add(look);
    return () => {
      observer.unobserve(document.documentElement);
      onCoversChange.delete(look);
    };
  }, [observer, look]);
}

function show(element: Element | null | undefined, spare: HTMLElement | null): void {
  if (!element) return;
  // With nothing floating over the window, a key costs no more than the scroll.
  const box = spare && covers.size > 0 ? scrollingBox(spare) : null;
  const depth = box ? coveredDepth(box.getBoundingClientRect(), element.getBoundingClientRect(), [...covers].map((c) => c.getBoundingClientRect())) : 0;
  if (spare) spare.style.height = `${depth}px`;
  element.scrollIntoView({ block: "nearest", inline: "nearest" });
  if (!box || depth === 0) return;
  // Up out of what the layers cover, as far as its top stays in the box.
  const margin = getComputedStyle(element);
  const kept = element.getBoundingClientRect();
  const view = box.getBoundingClientRect();
  const under = kept.bottom + parseFloat(margin.scrollMarginBottom || "0") - (view.bottom - depth);
  const above = kept.top - parseFloat(margin.scrollMarginTop || "0") - view.top;
  if (under > 0) box.scrollTop += Math.min(under, Math.max(above, 0));
}

/** The box that scrolls what `element` ends. */
function scrollingBox(element: HTMLElement): HTMLElement | null {
  for (let box = element.parentElement; box; box = box.parentElement) if (getComputedStyle(box).overflowY !== "visible") return box;
  return null;
}
