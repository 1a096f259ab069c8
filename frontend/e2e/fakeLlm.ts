// A stand-in LLM service for the browser tests: Node's HTTP server on
// 127.0.0.1 at a free port. It records every request (method, path, headers,
// body) and answers from a script: a format description wrapped in the
// openai or anthropic reply envelope, or an error status with a body.
//
//   const llm = await startFakeLlm();
//   llm.reply({ kind: 'openai', content: JSON.stringify(schema) });
//   llm.reply({ status: 401, body: '{"error":"bad key"}' });
//   llm.requests[0].body.messages[0].content;   // the prompt
//   const closed = await closedPort();           // nothing listens there

import { createServer, type IncomingHttpHeaders } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface RecordedRequest {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: Record<string, unknown> & { messages?: { role: string; content: string }[] };
  text: string;
}

export type Reply =
  | { kind: 'openai' | 'anthropic'; content: string }
  | { status: number; body: string };

export interface FakeLlm {
  url: string;
  port: number;
  requests: RecordedRequest[];
  // Queues replies; when the queue is empty the last one repeats.
  reply: (...replies: Reply[]) => void;
  clear: () => void;
  stop: () => Promise<void>;
}

function envelope(r: Extract<Reply, { kind: string }>): string {
  return r.kind === 'openai'
    ? JSON.stringify({ id: 'chatcmpl-test', object: 'chat.completion', choices: [{ index: 0, message: { role: 'assistant', content: r.content }, finish_reason: 'stop' }] })
    : JSON.stringify({ id: 'msg_test', type: 'message', role: 'assistant', content: [{ type: 'text', text: r.content }], stop_reason: 'end_turn' });
}

// A fenced JSON block, as services usually answer.
export function fenced(value: unknown): string {
  return '```json\n' + JSON.stringify(value, null, 2) + '\n```';
}

export async function startFakeLlm(): Promise<FakeLlm> {
  const requests: RecordedRequest[] = [];
  let queue: Reply[] = [];
  let last: Reply = { status: 500, body: 'no reply scripted' };
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let body: RecordedRequest['body'] = {};
      try {
        body = JSON.parse(text);
      } catch {
        // kept as text only
      }
      requests.push({ method: req.method ?? '', path: req.url ?? '', headers: req.headers, body, text });
      const r = queue.shift() ?? last;
      last = r;
      if ('kind' in r) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(envelope(r));
      } else {
        res.writeHead(r.status, { 'Content-Type': 'application/json' });
        res.end(r.body);
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as AddressInfo).port;
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    requests,
    reply: (...replies) => {
      queue = [...queue, ...replies];
      if (replies.length > 0) last = replies[replies.length - 1];
    },
    clear: () => {
      requests.length = 0;
      queue = [];
    },
    stop: () => new Promise<void>((resolve) => server.close(() => resolve()))
  };
}

// A loopback port with nothing listening (taken, then given back).
export async function closedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as AddressInfo).port;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return port;
}
