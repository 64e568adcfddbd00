import { lazy, Suspense, useEffect, useMemo, useRef, useState, type Ref } from "react";
import { stripTitleLine } from "../grid";
import { imageFiles, MARKDOWN_LIMIT, mentionsOf, textPieces } from "./markdown";

// The Markdown renderer is the larger part of the bundle: it is loaded after
// start-up (`preloadMarkdown`), so that it never delays the first board.
const loadMarkdown = () => import("./MarkdownView");
const MarkdownView = lazy(() => loadMarkdown().then((module) => ({ default: module.MarkdownView })));

/** Loads the Markdown renderer ahead of the first task read. */
export function preloadMarkdown(): void {
  loadMarkdown().catch(() => {});
}

export type TaskViewProps = {
  title: string | null;
  star: boolean;
  /** The text read; null for an empty cell. */
  body: string | null;
  /** The title the text was read under. */
  bodyTitle: string | null;
  /** The task's folder. */
  folder: string | null;
  addImages: (files: File[]) => void;
  openLink: (url: string) => void;
  scrollBox?: Ref<HTMLDivElement>;
};

/** One task for reading: its title and star, the @words it mentions and its
 * body as Markdown. Images pasted or dropped onto it are added to it. */
export function TaskView({ title, star, body, bodyTitle, folder, addImages, openLink, scrollBox }: TaskViewProps) {
  const column = useRef<HTMLDivElement>(null);
  useEffect(() => column.current?.focus({ preventScroll: true }), []);
  const heading = bodyTitle ?? title ?? "";
  const mentions = body === null ? [] : mentionsOf(heading, body);
  const take = (files: File[], event: { preventDefault(): void }) => {
    if (files.length === 0) return;
    event.preventDefault();
    addImages(files);
  };
  const accept = (event: React.DragEvent) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  };
  return (
    <div
      ref={column}
      data-testid="peek-column"
      tabIndex={-1}
      className="flex h-full flex-col gap-4 overflow-hidden bg-(--ve-bg) outline-none"
      onPaste={(event) => take(imageFiles(event.clipboardData, false), event)}
      onDragEnter={accept}
      onDragOver={accept}
      onDrop={(event) => {
        event.preventDefault();
        take(imageFiles(event.dataTransfer, true), event);
      }}
    >
      <h1
        data-testid="peek-title"
        data-star={star}
        className="flex items-baseline gap-3 leading-tight break-words"
        style={{ color: star ? "var(--ve-star, var(--ve-fg))" : "var(--ve-fg)" }}
      >
        {star && (
          <span data-testid="peek-star" aria-label="starred">
            ★
          </span>
        )}
        <span className="min-w-0 text-(length:--ve-title) [overflow-wrap:anywhere]">{title ?? ""}</span>
      </h1>
      {mentions.length > 0 && (
        <p data-testid="peek-mentions" className="truncate text-(length:--ve-peek-count) text-(--ve-resting)">
          {mentions.map((word) => `@${word}`).join(" ")}
        </p>
      )}
      <div ref={scrollBox} data-testid="peek-body" className="min-h-0 flex-1 overflow-auto">
        {body === null ? (
          <p className="text-sm text-(--ve-dim)">Empty cell.</p>
        ) : body.length > MARKDOWN_LIMIT ? (
          <PlainText text={stripTitleLine(body, heading)} />
        ) : (
          <Suspense fallback={null}>
            <MarkdownView source={stripTitleLine(body, heading)} folder={folder} openLink={openLink} />
          </Suspense>
        )}
      </div>
    </div>
  );
}

// What one frame lays out of a long text.
const PIECE = 64 * 1024;

/** A long body as the text it is, laid out a piece a frame, so that the
 * window answers while the rest comes in. */
function PlainText({ text }: { text: string }) {
  const pieces = useMemo(() => textPieces(text, PIECE), [text]);
  const [shown, setShown] = useState(1);
  useEffect(() => {
    if (shown >= pieces.length) return;
    const frame = requestAnimationFrame(() => setShown(shown + 1));
    return () => cancelAnimationFrame(frame);
  }, [shown, pieces]);
  return (
    <div data-testid="peek-plain" className="text-(--ve-fg) whitespace-pre-wrap [overflow-wrap:anywhere]">
      {pieces.slice(0, shown).map((piece, i) => (
        <div key={i}>{piece}</div>
      ))}
    </div>
  );
}
