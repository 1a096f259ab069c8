// Reading log times. ISO 8601 / RFC 3339 texts are read here, not by the
// engine's date parser, because engines disagree on the edges (a blank
// instead of "T", a "," fraction, more than three fraction digits, no zone);
// the WebKitGTK window and Chromium must show the same time. Other texts go
// to the engine's parser as a last resort.

// Numbers below this are epoch seconds (10^11 ms is a day in 1973).
export const EPOCH_SECONDS_BELOW = 1e11;

const ISO =
  /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?)?$/;

function daysIn(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// Epoch milliseconds of an ISO 8601 / RFC 3339 text, or NaN when the text is
// not one. A date-time without a zone is local time.
export function readIsoTime(text: string): number {
  const m = ISO.exec(text.trim());
  if (!m) return NaN;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  const hour = m[4] === undefined ? 0 : Number(m[4]);
  const minute = m[5] === undefined ? 0 : Number(m[5]);
  const second = m[6] === undefined ? 0 : Number(m[6]);
  // Milliseconds from the fraction, cut (not rounded) to three digits.
  const ms = m[7] === undefined ? 0 : Number(m[7].slice(0, 3).padEnd(3, '0'));
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return NaN;
  if (hour > 24 || minute > 59 || second > 60) return NaN;
  if (hour === 24 && (minute !== 0 || second !== 0 || ms !== 0)) return NaN;
  const zone = m[8];
  if (zone === undefined) {
    const local = new Date(year, month - 1, day, hour, minute, second, ms);
    // Years 0..99 would be read as 1900..1999.
    if (year < 100) local.setFullYear(year);
    return local.getTime();
  }
  const utc = new Date(Date.UTC(year, month - 1, day, hour, minute, second, ms));
  if (year < 100) utc.setUTCFullYear(year);
  let t = utc.getTime();
  if (zone !== 'Z' && zone !== 'z') {
    const sign = zone[0] === '-' ? -1 : 1;
    const digits = zone.slice(1).replace(':', '');
    const zh = Number(digits.slice(0, 2));
    const zm = digits.length > 2 ? Number(digits.slice(2, 4)) : 0;
    if (zh > 23 || zm > 59) return NaN;
    t -= sign * (zh * 60 + zm) * 60_000;
  }
  return t;
}

// Epoch milliseconds of a log value: a number (seconds below 10^11, else
// milliseconds), or a text (ISO first, then the engine's parser). NaN when
// the value is no time.
export function readTime(value: unknown): number {
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return NaN;
    return Math.abs(value) < EPOCH_SECONDS_BELOW ? value * 1000 : value;
  }
  if (typeof value === 'string') {
    const text = value.trim();
    if (text === '') return NaN;
    const iso = readIsoTime(text);
    if (!Number.isNaN(iso)) return iso;
    // A text of digits only is no date to us (engines read "2024" as a year
    // and "20240115" as nothing or something else).
    if (/^[+-]?\d+(\.\d+)?$/.test(text)) return NaN;
    const parsed = Date.parse(text);
    return Number.isNaN(parsed) ? NaN : parsed;
  }
  return NaN;
}

function two(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

// "HH:MM:SS.mmm" in local time, 24-hour.
export function timeOfDay(ms: number): string {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '';
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

// The time of day of a value, or the empty text when it is no time.
export function formatTimeOfDay(value: unknown): string {
  const ms = readTime(value);
  return Number.isNaN(ms) ? '' : timeOfDay(ms);
}
