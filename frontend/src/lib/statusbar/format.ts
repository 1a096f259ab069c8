// Texts the status bar draws: the clock, byte sizes, the arrival rate.

function two(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

// "2024-01-15 10:30:00" in local time.
export function clockText(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

const UNITS = ['B', 'kB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'];

// Decimal units with a blank before the unit: 999 B, 12.3 kB, 1.5 MB. The
// scaled number keeps at least three significant digits (more when its
// integer part is longer), trailing zeros dropped.
export function formatBytes(bytes: number, locale?: string): string {
  if (!Number.isFinite(bytes)) return '0 B';
  const negative = bytes < 0;
  let v = Math.abs(bytes);
  if (v < 1) return `${negative ? '-' : ''}${new Intl.NumberFormat(locale, { maximumFractionDigits: 20 }).format(v)} B`;
  let unit = 0;
  while (unit < UNITS.length - 1 && v >= 1000) {
    v /= 1000;
    unit++;
  }
  let digits = Math.max(3, Math.floor(v).toString().length);
  let rounded = Number(v.toPrecision(digits));
  // 999,999 rounds to 1,000 kB: that is 1 MB.
  if (rounded >= 1000 && unit < UNITS.length - 1 && digits === 3) {
    unit++;
    v /= 1000;
    digits = 3;
    rounded = Number(v.toPrecision(digits));
  }
  const text = new Intl.NumberFormat(locale, { maximumSignificantDigits: digits }).format(rounded);
  return `${negative ? '-' : ''}${text} ${UNITS[unit]}`;
}
