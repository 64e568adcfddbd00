// For tests: a back end behind the page's channel.

export type Sent = { cmd: string; args: Record<string, unknown> };
export type Answer = { ok: boolean; value?: unknown; error?: string };

/** Puts a back end behind the page's channel that records every call in the
 * list it returns and answers it as `answer` says, at once or when the
 * returned promise settles. */
export function backEnd(answer: (call: Sent) => Answer | Promise<Answer>): Sent[] {
  const sent: Sent[] = [];
  window.webkit = {
    messageHandlers: {
      velmo: {
        postMessage: async (message: string) => {
          const call = JSON.parse(message) as Sent;
          sent.push(call);
          return JSON.stringify(await answer(call));
        },
      },
    },
  };
  return sent;
}
