import { useEffect, useLayoutEffect, useRef, useState, type DependencyList } from "react";

/** Keeps the element `find` answers in sight: its scrolling boxes scroll the
 * least that shows it (with its own scroll margin) after each drawing in
 * which `deps` changed, whenever the window or the zoom changes the room
 * there is, and whenever the element's own size changes (a tab whose count
 * is drawn into it grows past the edge). An element that is not there is
 * left alone. */
export function useInSight(find: () => Element | null | undefined, deps: DependencyList): void {
  const latest = useRef(find);
  latest.current = find;
  const [observer] = useState(() => new ResizeObserver(() => show(latest.current())));
  useLayoutEffect(() => {
    const element = latest.current();
    show(element);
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
