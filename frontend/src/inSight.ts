import { useEffect, useLayoutEffect, useRef, useState, type DependencyList, type RefObject } from "react";

export type Box = { left: number; top: number; right: number; bottom: number };
export type Size = { width: number; height: number };

/** The element the view keeps in sight (the cursor's cell or row) and the
 * scroll margins it keeps inside its box besides; the box it scrolls in, cut
 * to the window; and how far that box may still scroll back up. */
export type Kept = { rect: Box; margin: { top: number; bottom: number }; view: Box; up: number };

/** Where the floating layers stand, in their order (null: a notice that has
 * no room beside the panels waits unseen until they go), and how far the
 * kept element's box scrolls down (up, when negative) to keep it clear of
 * them. */
export type Arrangement = { at: (Box | null)[]; scroll: number };

// Between two layers stacked one on the other.
const GAP = 8;

const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const shifted = (b: Box, x: number, y: number): Box => ({ left: b.left + x, top: b.top + y, right: b.right + x, bottom: b.bottom + y });
const inside = (b: Box, room: Size) => b.left >= 0 && b.top >= 0 && b.right <= room.width && b.bottom <= room.height;

/** The places a layer may stand, best first: where it was put; stacked
 * just above or below each layer already placed; then at the other sides of
 * the window, at its other end, and in its corners, as far from the edges as
 * it was put from the nearest one; last, just beside the cursor, left or
 * right of it, where a narrow window leaves no side wide enough. Each stays
 * whole in the window (where it was put is kept even when it does not). */
function placesFor(home: Box, placed: readonly Box[], room: Size, cursor: Box | null): Box[] {
  const width = home.right - home.left;
  const height = home.bottom - home.top;
  const edge = Math.max(0, Math.min(home.left, home.top, room.width - home.right, room.height - home.bottom));
  const xs = [edge, room.width - edge - width].map((x) => x - home.left);
  const ys = [room.height - edge - height, edge].map((y) => y - home.top);
  const beside = cursor ? [cursor.right + GAP - home.left, cursor.left - GAP - home.right] : [];
  const places = [
    ...placed.flatMap((other) => [shifted(home, 0, other.top - GAP - home.bottom), shifted(home, 0, other.bottom + GAP - home.top)]),
    ...xs.map((x) => shifted(home, x, 0)),
    ...ys.map((y) => shifted(home, 0, y)),
    ...ys.flatMap((y) => xs.map((x) => shifted(home, x, y))),
    ...[0, ...ys].flatMap((y) => beside.map((x) => shifted(home, x, y))),
  ].filter((place) => inside(place, room));
  const seen = new Set<string>();
  return [home, ...places].filter((place) => {
    const key = `${Math.round(place.left)},${Math.round(place.top)}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** The least scroll that shows the kept element whole in its box, clear of
 * every layer over its column; null when there is none. */
export function clearScroll(kept: Kept, layers: readonly Box[]): number | null {
  const { rect, margin, view, up } = kept;
  const low = Math.max(rect.bottom + margin.bottom - view.bottom, -up);
  const high = rect.top - margin.top - view.top;
  const over = layers.filter((layer) => layer.left < rect.right && rect.left < layer.right);
  const fits = (d: number) => d >= low && d <= high && over.every((layer) => rect.bottom - d <= layer.top || rect.top - d >= layer.bottom);
  // The clear scrolls form whole stretches; the one nearest no scroll at
  // all is no scroll or a stretch's end. Ends are rounded inwards, as a box
  // scrolls by whole pixels.
  const ends = [0, Math.ceil(low), Math.floor(high), ...over.flatMap((layer) => [Math.floor(rect.top - layer.bottom), Math.ceil(rect.bottom - layer.top)])];
  let best: number | null = null;
  for (const d of ends) if (fits(d) && (best === null || Math.abs(d) < Math.abs(best))) best = d;
  return best;
}

/** Where the layers stand and how the kept element scrolls: no layer lies
 * over another or over the kept element. `homes` are where the layers were
 * put, panels first, then the last `notices` of them, which give way to the
 * panels. The element scrolls clear where it can with every layer where it
 * was put; where the room cannot hold both that way, layers stand away from
 * it, stacked on one another or at the other side or end of the window. Its
 * scroll margins give way before that fails, then the notices, which wait
 * unseen while a panel leaves them no room. With no such arrangement at all
 * the layers only keep clear of one another, and failing that, they stay
 * where they were put. */
export function arrangeLayers(room: Size, homes: readonly Box[], notices: number, kept: Kept | null): Arrangement {
  const panels = homes.length - notices;
  const search = (placed: Box[], count: number, kept: Kept | null): Arrangement | null => {
    if (placed.length === count) {
      const scroll = kept ? clearScroll(kept, placed) : 0;
      return scroll === null ? null : { at: [...placed, ...homes.slice(count).map(() => null)], scroll };
    }
    for (const place of placesFor(homes[placed.length], placed, room, kept?.rect ?? null)) {
      if (placed.some((other) => overlaps(other, place))) continue;
      const found = search([...placed, place], count, kept);
      if (found) return found;
    }
    return null;
  };
  const bare = kept && { ...kept, margin: { top: 0, bottom: 0 } };
  // A lone notice is better shown over the cursor than not at all.
  const counts = panels > 0 && notices > 0 ? [homes.length, panels] : [homes.length];
  for (const count of counts) for (const keep of kept ? [kept, bare] : []) {
    const found = search([], count, keep);
    if (found) return found;
  }
  for (const count of counts) {
    const found = search([], count, null);
    if (found) return found;
  }
  return { at: [...homes], scroll: 0 };
}

// The layers that float over the views: panels first, notices after them,
// which give way to the panels. The view that keeps a cursor in sight keeps
// it clear of them, and they of it.
const covers = new Map<Element, "panel" | "notice">();
// Where each layer was moved from where its classes put it, in CSS pixels.
const moves = new WeakMap<Element, { x: number; y: number }>();
// The views keeping a cursor: the last one drawn is the one on screen.
const cursors: Array<() => { element: Element | null | undefined; spare: HTMLElement | null }> = [];
let arrangePending = false;
const arrangeSoon = () => {
  // After the drawing that brought or took the layer, not in the middle of it.
  if (arrangePending) return;
  arrangePending = true;
  queueMicrotask(() => {
    arrangePending = false;
    arrange();
  });
};
let coverSizes: ResizeObserver | undefined;

function coverOf(kind: "panel" | "notice") {
  return (element: Element | null): (() => void) | undefined => {
    if (!element) return;
    if (!coverSizes) {
      coverSizes = new ResizeObserver(arrangeSoon);
      coverSizes.observe(document.documentElement);
    }
    covers.set(element, kind);
    coverSizes.observe(element);
    arrangeSoon();
    return () => {
      covers.delete(element);
      coverSizes?.unobserve(element);
      arrangeSoon();
    };
  };
}

/** The ref of a panel that floats over the views: while it is drawn, the
 * cursor stays clear of it, and it of the cursor. */
export const coverRef = coverOf("panel");

/** The ref of a notice: as a panel, and it also gives way to every panel. */
export const noticeRef = coverOf("notice");

/** Keeps the element `find` answers in sight: its scrolling boxes scroll the
 * least that shows it (with its own scroll margin) after each drawing in
 * which `deps` changed, whenever the window or the zoom changes the room
 * there is, and whenever the element's own size changes (a tab whose count
 * is drawn into it grows past the edge). An element that is not there is
 * left alone. With `spare`, an empty element at the end of the scrolling
 * content, the element is the view's cursor, which the floating layers never
 * cover: the spare grows as deep as needed for the box to scroll the cursor
 * up out of them, and where the room cannot hold both, they stand away. */
export function useInSight(find: () => Element | null | undefined, deps: DependencyList, spare?: RefObject<HTMLElement | null>): void {
  const latest = useRef(find);
  latest.current = find;
  const [look] = useState(() => () => (spare ? arrange() : show(latest.current())));
  const [observer] = useState(() => new ResizeObserver(look));
  // Before the first look, so that it looks for this view.
  useLayoutEffect(() => {
    if (!spare) return;
    const cursor = () => ({ element: latest.current(), spare: spare.current });
    cursors.push(cursor);
    return () => {
      cursors.splice(cursors.indexOf(cursor), 1);
      // The layers go back where they were put, or stand for the view now shown.
      arrangeSoon();
    };
  }, [spare]);
  useLayoutEffect(() => {
    const element = find();
    look();
    if (!element) return;
    observer.observe(element);
    return () => observer.unobserve(element);
  }, deps);
  useEffect(() => {
    observer.observe(document.documentElement);
    return () => observer.unobserve(document.documentElement);
  }, [observer]);
}

function show(element: Element | null | undefined): void {
  element?.scrollIntoView({ block: "nearest", inline: "nearest" });
}

/** Places the layers and scrolls the cursor (if a view keeps one) so that
 * none lies over another or over the cursor. */
function arrange(): void {
  const cursor = cursors.at(-1)?.();
  const element = cursor?.element;
  const spare = cursor?.spare ?? null;
  // With nothing floating over the window, a key costs no more than the scroll.
  if (covers.size === 0) {
    if (spare && spare.style.height !== "0px") spare.style.height = "0px";
    show(element);
    return;
  }
  show(element);
  const layers = [...covers.keys()].sort((a, b) => Number(covers.get(a) === "notice") - Number(covers.get(b) === "notice"));
  const homes = layers.map(homeOf);
  const notices = layers.filter((layer) => covers.get(layer) === "notice").length;
  const room = { width: window.innerWidth, height: window.innerHeight };
  const box = element && spare ? scrollingBox(spare) : null;
  let kept: Kept | null = null;
  if (element && box) {
    const margin = getComputedStyle(element);
    const r = element.getBoundingClientRect();
    const v = box.getBoundingClientRect();
    kept = {
      rect: { left: r.left, right: r.right, top: r.top, bottom: r.bottom },
      margin: { top: parseFloat(margin.scrollMarginTop || "0"), bottom: parseFloat(margin.scrollMarginBottom || "0") },
      view: { left: v.left, right: v.right, top: Math.max(v.top, 0), bottom: Math.min(v.bottom, room.height) },
      up: box.scrollTop,
    };
  }
  const { at, scroll } = arrangeLayers(room, homes, notices, kept);
  layers.forEach((layer, i) => moveTo(layer, homes[i], at[i]));
  if (!box || !spare) return;
  const target = box.scrollTop + scroll;
  // The spare lets the box scroll the cursor up past the content's end, or
  // at all where the content is shorter than the box.
  const content = spare.getBoundingClientRect().top - box.getBoundingClientRect().top - box.clientTop + box.scrollTop;
  const height = `${Math.max(target + box.clientHeight - content, 0)}px`;
  if (spare.style.height !== height) spare.style.height = height;
  if (scroll !== 0) box.scrollTop = target;
}

/** Where a layer's classes put it: where it is, less the move it was given. */
function homeOf(layer: Element): Box {
  const r = layer.getBoundingClientRect();
  const move = moves.get(layer) ?? { x: 0, y: 0 };
  const scale = zoomOf(layer, r);
  return shifted(r, -move.x * scale, -move.y * scale);
}

function moveTo(layer: Element, home: Box, at: Box | null): void {
  const style = (layer as HTMLElement).style;
  const visibility = at ? "" : "hidden";
  if (style.visibility !== visibility) style.visibility = visibility;
  const scale = zoomOf(layer, home);
  const move = at ? { x: (at.left - home.left) / scale, y: (at.top - home.top) / scale } : { x: 0, y: 0 };
  const was = moves.get(layer) ?? { x: 0, y: 0 };
  if (move.x === was.x && move.y === was.y) return;
  moves.set(layer, move);
  style.transform = move.x === 0 && move.y === 0 ? "" : `translate(${move.x}px, ${move.y}px)`;
}

/** Screen pixels per CSS pixel of the layer: the page's zoom, one of a few
 * steps, read to two places as widths in whole pixels blur it. */
function zoomOf(layer: Element, r: Box): number {
  const width = (layer as HTMLElement).offsetWidth;
  return width > 0 ? Math.round(((r.right - r.left) / width) * 100) / 100 : 1;
}

/** The box that scrolls what `element` ends. */
function scrollingBox(element: HTMLElement): HTMLElement | null {
  for (let box = element.parentElement; box; box = box.parentElement) if (getComputedStyle(box).overflowY !== "visible") return box;
  return null;
}
