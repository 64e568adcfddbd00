import { forwardRef, memo, type ReactNode } from "react";

// The octagon the sheet's fills, cells, cursor frame and editors are clipped
// to: each corner cut 6 px along both edges.
export const CHAMFER =
  "polygon(6px 0, calc(100% - 6px) 0, 100% 6px, 100% calc(100% - 6px), calc(100% - 6px) 100%, 6px 100%, 0 calc(100% - 6px), 0 6px)";

/** Which quadrants of a crossing's square lie over a filled cell and so let
 * the fill show up to the bars: top left, top right, bottom left, bottom right. */
export type Quadrants = readonly [boolean, boolean, boolean, boolean];

const NONE_CUT: Quadrants = [false, false, false, false];
const QUADRANT_AT = ["left-0 top-0", "right-0 top-0", "left-0 bottom-0", "right-0 bottom-0"];

/** The centred position of a crossing on its point; the editor's corner
 * animation moves the corners away from it and back. */
export const CENTRED = "translate(-50%, -50%)";

type CrossingProps = { colour: string; cut?: Quadrants; left: string; top: string };

// The sheet builds its crossings' quadrants afresh at each drawing, so they
// are compared by what they hold: a cursor move redraws the crossings around
// the two cells it concerns, not all twenty-five.
const sameCrossing = (a: CrossingProps, b: CrossingProps) => {
  const cutA = a.cut ?? NONE_CUT;
  const cutB = b.cut ?? NONE_CUT;
  return a.colour === b.colour && a.left === b.left && a.top === b.top && cutA.every((open, i) => open === cutB[i]);
};

/** A crossing centred on the point (`left`, `top`): a plus of two 2 px bars
 * 13 long on a background square of 25, less the quadrants `cut`. */
export const Crossing = memo(
  forwardRef<HTMLDivElement, CrossingProps>(function Crossing({ colour, cut = NONE_CUT, left, top }, ref) {
    return (
      <div ref={ref} className="pointer-events-none absolute h-[25px] w-[25px]" data-crossing style={{ left, top, transform: CENTRED }}>
        {/* A cut quadrant is hidden, not taken out: the web view paints on the
            CPU, and taking a positioned element out or putting one in repaints
            far more than the element's own square. */}
        {cut.map((open, i) => (
          <span key={i} data-quadrant className={`absolute h-[12.5px] w-[12.5px] bg-(--ve-bg) ${QUADRANT_AT[i]}${open ? " invisible" : ""}`} />
        ))}
        <span className="absolute top-[11.5px] left-[6px] h-[2px] w-[13px]" style={{ background: colour }} />
        <span className="absolute top-[6px] left-[11.5px] h-[13px] w-[2px]" style={{ background: colour }} />
      </div>
    );
  }),
  sameCrossing,
);

// The corner crossings sit 1 px inside the sheet's edges; each one's
// quadrant over the sheet is cut.
const CORNERS = [
  { name: "topLeft", left: "1px", top: "1px", cut: [false, false, false, true] },
  { name: "topRight", left: "calc(100% - 1px)", top: "1px", cut: [false, false, true, false] },
  { name: "bottomLeft", left: "1px", top: "calc(100% - 1px)", cut: [false, true, false, false] },
  { name: "bottomRight", left: "calc(100% - 1px)", top: "calc(100% - 1px)", cut: [true, false, false, false] },
] as const;

export type Corner = (typeof CORNERS)[number]["name"];

export type SheetFrameProps = {
  label: string;
  className?: string;
  /** Each corner crossing's element, for the animations that move it. */
  corner?: (name: Corner, element: HTMLDivElement | null) => void;
  children: ReactNode;
};

/** The sheet's outline for an editor: content clipped to the sheet's
 * octagon, and a crossing in the cursor colour at each of the four corners.
 * The crossing's square is cut over the sheet, so the paper and its edges
 * show up to the bars. */
export const SheetFrame = forwardRef<HTMLDivElement, SheetFrameProps>(function SheetFrame({ label, className = "", corner, children }, ref) {
  return (
    <div ref={ref} role="group" aria-label={label} className={`relative ${className}`}>
      <div className="absolute inset-0" style={{ clipPath: CHAMFER }}>
        {children}
      </div>
      {CORNERS.map(({ name, left, top, cut }) => (
        <Crossing key={name} ref={(element) => corner?.(name, element)} colour="var(--ve-cursor, var(--ve-idle))" cut={cut} left={left} top={top} />
      ))}
    </div>
  );
});
