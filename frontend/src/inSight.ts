import { useEffect, useLayoutEffect, useRef, type DependencyList } from "react";

/** Keeps the element `find` answers in sight: its scrolling boxes scroll the
 * least that shows it (with its own scroll margin) after each drawing in
 * which `deps` changed, and whenever the window or the zoom changes the
 * room there is. An element that is not there is left alone. */
export function useInSight(find: () => Element | null | undefined, deps: DependencyList): void {
  const latest = useRef(find);
  latest.current = find;
  useLayoutEffect(() => show(latest.current()), deps);
  useEffect(() => {
    const observer = new ResizeObserver(() => show(latest.current()));
    observer.observe(document.documentElement);
    return () => observer.disconnect();
  }, []);
}

function show(element: Element | null | undefined): void {
  element?.scrollIntoView({ block: "nearest", inline: "nearest" });
}
