import { describe, expect, it } from 'vitest';
import { markerClock, markerTime } from './markerActions';

describe('marker times', () => {
  // Local times, so the test holds in every time zone.
  const afternoon = new Date(2024, 0, 15, 15, 4, 5).toISOString();
  const morning = new Date(2024, 0, 15, 9, 30, 0).toISOString();

  it.each([
    [afternoon, '15:04:05'],
    [morning, '09:30:00'],
    ['', ''],
    ['not a time', '']
  ])('%j reads %j on the 24-hour clock', (createdAt, clock) => {
    expect(markerClock(createdAt)).toBe(clock);
  });

  it('gives the full time with the date and the same clock', () => {
    expect(markerTime(afternoon)).toBe(`${new Date(2024, 0, 15).toLocaleDateString()} 15:04:05`);
    expect(markerTime('')).toBe('');
  });
});
