// Reading log times. The common log forms are read here, not by the
// engine's date parser, because engines disagree on them (a blank instead of
// "T", a "," fraction, more than three fraction digits, no zone, the
// access-log and syslog forms); the WebKitGTK window and Chromium must show
// the same time. Other texts go to the engine's parser as a last resort.

// The zone may also be written as a word for UTC ("2024-01-15 10:00:00.123 UTC").
const ISO =
  /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s*(Z|z|UTC|GMT|[+-]\d{2}(?::?\d{2})?)?)?$/;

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
  if (zone[0] === '+' || zone[0] === '-') {
    const sign = zone[0] === '-' ? -1 : 1;
    const digits = zone.slice(1).replace(':', '');
    const zh = Number(digits.slice(0, 2));
    const zm = digits.length > 2 ? Number(digits.slice(2, 4)) : 0;
    if (zh > 23 || zm > 59) return NaN;
    t -= sign * (zh * 60 + zm) * 60_000;
  }
  return t;
}

const MONTHS: Record<string, number> = {
  jan: 0, feb: 1, mar: 2, apr: 3, may: 4, jun: 5, jul: 6, aug: 7, sep: 8, oct: 9, nov: 10, dec: 11
};

function monthOf(name: string): number {
  return MONTHS[name.toLowerCase()] ?? -1;
}

function validTime(hour: number, minute: number, second: number): boolean {
  return hour <= 23 && minute <= 59 && second <= 60;
}

function fractionMs(digits: string | undefined): number {
  return digits === undefined ? 0 : Number(digits.slice(0, 3).padEnd(3, '0'));
}

// A date written with "/" and a time, as nginx writes it: 2026/12/18
// 01:12:39, local time.
const SLASHED = /^(\d{4})\/(\d{2})\/(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(?:[.,](\d+))?$/;

export function readSlashedTime(text: string): number {
  const m = SLASHED.exec(text.trim());
  if (!m) return NaN;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const [hour, minute, second] = [Number(m[4]), Number(m[5]), Number(m[6])];
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || !validTime(hour, minute, second)) return NaN;
  return new Date(year, month - 1, day, hour, minute, second, fractionMs(m[7])).getTime();
}

// The access-log (Apache/NCSA common log) form: 15/Jan/2024:10:00:00 +0000.
const CLF = /^(\d{1,2})\/([A-Za-z]{3})\/(\d{4}):(\d{2}):(\d{2}):(\d{2})(?:[.,](\d+))?(?:\s*([+-])(\d{2}):?(\d{2}))?$/;

// The day, the month (by its name), the year and the time of day of a match
// whose groups 1 to 7 hold them in that order, as Date's arguments; none
// when there is no such day or time.
type DateParts = [number, number, number, number, number, number, number];
function dayMonthYear(m: RegExpExecArray): DateParts | null {
  const day = Number(m[1]);
  const month = monthOf(m[2]);
  const year = Number(m[3]);
  const [hour, minute, second] = [Number(m[4]), Number(m[5]), Number(m[6])];
  if (month < 0 || day < 1 || day > daysIn(year, month + 1) || !validTime(hour, minute, second)) return null;
  return [year, month, day, hour, minute, second, fractionMs(m[7])];
}

export function readAccessLogTime(text: string): number {
  const m = CLF.exec(text.trim());
  const t = m && dayMonthYear(m);
  if (!m || !t) return NaN;
  if (m[8] === undefined) return new Date(...t).getTime();
  const zh = Number(m[9]);
  const zm = Number(m[10]);
  if (zh > 23 || zm > 59) return NaN;
  const offset = (m[8] === '-' ? -1 : 1) * (zh * 60 + zm) * 60_000;
  return Date.UTC(...t) - offset;
}

// The day, the month's name and the year, then the time (redis's log):
// 18 Dec 2026 04:11:43.322, local time.
const DAY_MONTH_YEAR = /^(\d{1,2}) ([A-Za-z]{3}) (\d{4}) (\d{2}):(\d{2}):(\d{2})(?:[.,](\d+))?$/;

export function readDayMonthYearTime(text: string): number {
  const m = DAY_MONTH_YEAR.exec(text.trim());
  const t = m && dayMonthYear(m);
  return t ? new Date(...t).getTime() : NaN;
}

// The syslog (RFC 3164) form, which has no year: Dec 16 15:22:11. It is read
// in the current year, local time; a date more than a day ahead of `now` is
// taken from the year before (a December line read in January).
const SYSLOG = /^([A-Za-z]{3})\s+(\d{1,2})\s+(\d{2}):(\d{2}):(\d{2})(?:[.,](\d+))?$/;
const DAY_MS = 86_400_000;

export function readSyslogTime(text: string, now: number = Date.now()): number {
  const m = SYSLOG.exec(text.trim());
  if (!m) return NaN;
  const month = monthOf(m[1]);
  const day = Number(m[2]);
  const [hour, minute, second] = [Number(m[3]), Number(m[4]), Number(m[5])];
  if (month < 0 || day < 1 || day > 31 || !validTime(hour, minute, second)) return NaN;
  const ms = fractionMs(m[6]);
  const at = (year: number) => (day > daysIn(year, month + 1) ? NaN : new Date(year, month, day, hour, minute, second, ms).getTime());
  const year = new Date(now).getFullYear();
  const t = at(year);
  return !Number.isNaN(t) && t - now <= DAY_MS ? t : at(year - 1);
}

// A time of day alone (10:30:00.123), as a line's prefix often has it: read
// as today's date, local time.
const TIME_OF_DAY = /^(\d{2}):(\d{2}):(\d{2})(?:[.,](\d+))?$/;

export function readTimeOfDay(text: string, now: number = Date.now()): number {
  const m = TIME_OF_DAY.exec(text.trim());
  if (!m) return NaN;
  const [hour, minute, second] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (!validTime(hour, minute, second)) return NaN;
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), hour, minute, second, fractionMs(m[4])).getTime();
}

// Epoch seconds, milliseconds, microseconds or nanoseconds (10, 13, 16 or
// 19 digits) written as a text, with an optional fraction, as a pattern
// captures them. Other digit texts are no time ("2024" is a year,
// "20240115" a date without separators).
const EPOCH_TEXT = /^(\d{10}|\d{13}|\d{16}|\d{19})(?:\.\d+)?$/;

// What an epoch number counts, by its size: each unit from 2000-01-01 to the
// end of the year 9999, as a real clock reads (a duration of 12 or a count
// of 7 is no time). Each unit's count per second, and its milliseconds.
const FIRST_SECOND = 946_684_800; // 2000-01-01T00:00:00Z
const END_SECOND = 253_402_300_800; // 10000-01-01T00:00:00Z
const EPOCH_UNITS: readonly [number, (value: number) => number][] = [
  [1, (v) => v * 1000],
  [1e3, (v) => v],
  [1e6, (v) => v / 1e3],
  // Nanoseconds beyond a double's digits: to the nearest microsecond first.
  [1e9, (v) => Math.round(v / 1e3) / 1e3]
];

// Epoch milliseconds of an epoch number (whole milliseconds), or NaN.
function epochOf(value: number): number {
  for (const [perSecond, toMs] of EPOCH_UNITS)
    if (value >= FIRST_SECOND * perSecond && value < END_SECOND * perSecond) return Math.floor(toMs(value));
  return NaN;
}

// The starts of the forms read above.
const KNOWN_SHAPE = /^(?:\d{4}[-/]\d{2}[-/]\d{2}|\d{1,2}\/[A-Za-z]{3}\/\d{4}:|[A-Za-z]{3}\s+\d{1,2}\s+\d{2}:\d{2}|\d{2}:\d{2}:\d{2})/;

// Epoch milliseconds of a log value: an epoch number, or a text in one of
// the common log forms (ISO 8601 / RFC 3339, a date with "/", the access-log
// form, day month year (redis), the syslog form, a time of day, epoch
// digits), then the engine's parser. NaN when the value is no time. The program gives agents the same
// time (src/lines/entry_time.cpp).
export function readTime(value: unknown, now: number = Date.now()): number {
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return NaN;
    return epochOf(value);
  }
  if (typeof value === 'string') {
    const text = value.trim();
    if (text === '') return NaN;
    for (const read of [readIsoTime, readSlashedTime, readAccessLogTime, readDayMonthYearTime]) {
      const t = read(text);
      if (!Number.isNaN(t)) return t;
    }
    for (const read of [readSyslogTime, readTimeOfDay]) {
      const t = read(text, now);
      if (!Number.isNaN(t)) return t;
    }
    if (EPOCH_TEXT.test(text)) return epochOf(Number(text));
    // A form read above that names no such day is none (the engine's parser
    // would roll 31 Feb over into March).
    if (DAY_MONTH_YEAR.test(text)) return NaN;
    // Any other text of digits is no date to us (engines read "2024" as a
    // year and "20240115" as nothing or something else), nor is a text in
    // one of the forms above with a day or an hour that does not exist
    // (engines read "2024-02-30" as March 1st).
    if (/^[+-]?\d+(\.\d+)?$/.test(text) || KNOWN_SHAPE.test(text)) return NaN;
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
