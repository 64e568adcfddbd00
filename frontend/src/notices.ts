// Notice rules: the error humaniser, the notice record, how long a notice
// stays, and the queue of errors waiting behind the shown one.

export type Notice = {
  text: string;
  undoable: boolean;
  error: boolean;
  details?: string;
  detailsVia?: string;
  detailsOpen?: true;
};

export type NoticeOptions = {
  undoable?: boolean;
  error?: boolean;
  details?: string;
  detailsVia?: string;
  detailsOpen?: boolean;
};

/** The notice for a text and options: `details` only when a non-empty text
 * was given, `detailsVia` only when given, `detailsOpen` only when asked for. */
export function buildNotice(text: string, options: NoticeOptions = {}): Notice {
  const notice: Notice = { text, undoable: options.undoable ?? false, error: options.error ?? false };
  if (options.details) notice.details = options.details;
  if (options.detailsVia !== undefined) notice.detailsVia = options.detailsVia;
  if (options.detailsOpen) notice.detailsOpen = true;
  return notice;
}

/** Milliseconds a notice stays on screen: 15 s when undoable, 5 s otherwise;
 * null for an error, which stays until dismissed. */
export function noticeDuration(notice: Notice): number | null {
  if (notice.error) return null;
  return notice.undoable ? 15_000 : 5_000;
}

/** The errors waiting behind `incoming` once it is shown: the shown notice
 * first when it is an error of another text, then the queued errors of other
 * texts, in order. So a text is never queued twice and a shown non-error
 * notice is simply replaced. */
export function queueBehind(shown: Notice | null, queued: readonly Notice[], incoming: Notice): Notice[] {
  const behind: Notice[] = [];
  if (shown?.error && shown.text !== incoming.text) behind.push(shown);
  for (const waiting of queued) if (waiting.text !== incoming.text) behind.push(waiting);
  return behind;
}

const PLAIN_WORDS: [RegExp, string][] = [
  [/no such file or directory/i, "it isn't there any more"],
  [/permission denied/i, "Velmo isn't allowed to change it"],
  [/no space left on device/i, "the disk is full"],
  [/read-only file system/i, "the disk is read-only"],
];

/** Makes common operating-system phrases readable. The first phrase found
 * (in table order) in the system's message, the text after the first ": ",
 * gives "{lead-in}: {plain words}." where the lead-in is the text before that
 * ": "; a text without ": " is the system's message only when it starts with
 * the phrase, and gives the plain words and "." alone. Otherwise only the
 * "(os error N)" parts are removed: a sentence of Velmo's own that quotes the
 * system's reason ("Could not open a terminal (No such file or directory).
 * Set …") says more than the plain words would, and its file may be a
 * program that could not be started rather than one that went away. */
export function humaniseError(text: string): string {
  const colon = text.indexOf(": ");
  const message = colon < 0 ? text : text.slice(colon + 2);
  for (const [phrase, words] of PLAIN_WORDS) {
    const at = message.search(phrase);
    if (at < 0 || (colon < 0 && at > 0)) continue;
    return colon < 0 ? `${words}.` : `${text.slice(0, colon)}: ${words}.`;
  }
  return text.replace(/\s*\(os error \d+\)/gi, "");
}
