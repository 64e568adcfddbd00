// For tests: a back end behind the page's channel.

export type Sent = { cmd: string; args: Record<string, unknown>; known?: string };
export type Answer = { ok: boolean; value?: unknown; error?: string };

/** Puts a back end behind the page's channel that records every call in the
 * list it returns and answers it as `answer` says, at once or when the
 * returned promise settles. A call that names the answer it keeps (`known`)
 * is answered as the shell does: the answer with its digest, or only that it
 * is the same; here the digest is the answer's JSON text. */
export function backEnd(answer: (call: Sent) => Answer | Promise<Answer>): Sent[] {
  const sent: Sent[] = [];
  window.webkit = {
    messageHandlers: {
      velmo: {
        postMessage: async (message: string) => {
          const call = JSON.parse(message) as Sent;
          sent.push(call);
          const reply = await answer(call);
          if (call.known === undefined || !reply.ok) return JSON.stringify(reply);
          const digest = JSON.stringify(reply.value);
          return JSON.stringify({ ok: true, value: digest === call.known ? { digest, same: true } : { digest, value: reply.value } });
        },
      },
    },
  };
  return sent;
}
