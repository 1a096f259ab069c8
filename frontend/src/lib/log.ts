// The page's application log: each line goes to the program's log with the
// target "webview" (and ":<location>" when the caller's place is known).
// Lines are collected for one turn of the event loop and sent together, in
// the order they were written.

import { plugin, queue } from './shell';

export const LogLevel = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;
export type LogLevelName = keyof typeof LogLevel;

interface LogLine {
  level: number;
  message: string;
  location?: string;
}

let pending: LogLine[] = [];
let scheduled = false;
const lane = queue();

// The caller's place from a stack text: "function@file:line:column".
export function callerLocation(stack: string | undefined, skip = 3): string | undefined {
  if (!stack) return undefined;
  const lines = stack.split('\n').filter((l) => l.trim() !== '' && l.trim() !== 'Error');
  const line = lines[skip - 1];
  if (!line) return undefined;
  // Chromium: "    at fn (http://host/file.js:1:2)" or "    at http://host/file.js:1:2"
  const v8 = /^\s*at (?:(.*?) \()?(.*?):(\d+):(\d+)\)?$/.exec(line);
  if (v8) return `${v8[1] ?? '<anonymous>'}@${v8[2]}:${v8[3]}:${v8[4]}`;
  // WebKit and Gecko: "fn@http://host/file.js:1:2"
  const wk = /^(.*?)@(.*?):(\d+):(\d+)$/.exec(line);
  if (wk) return `${wk[1] || '<anonymous>'}@${wk[2]}:${wk[3]}:${wk[4]}`;
  return undefined;
}

function flush(): void {
  scheduled = false;
  const lines = pending;
  pending = [];
  if (lines.length === 0) return;
  void lane(() => plugin('log', 'log', { entries: lines })).catch((error) => {
    // The log itself failed: the console is all that is left.
    console.warn('application log unavailable:', error);
  });
}

function write(level: number, message: string): void {
  const location = callerLocation(new Error().stack);
  pending.push(location ? { level, message, location } : { level, message });
  if (!scheduled) {
    scheduled = true;
    setTimeout(flush, 0);
  }
}

export const trace = (message: string) => write(LogLevel.trace, message);
export const debug = (message: string) => write(LogLevel.debug, message);
export const info = (message: string) => write(LogLevel.info, message);
export const warn = (message: string) => write(LogLevel.warn, message);
export const error = (message: string) => write(LogLevel.error, message);

// Sends what is collected now (tests, and before the page goes away).
export function flushLog(): void {
  flush();
}
