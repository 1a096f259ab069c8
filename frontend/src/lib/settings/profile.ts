// A profile file: the page's fonts, the shown tab's field settings and query
// history, and the sidebar, as one JSON object. Writing keeps a fixed key
// order; reading checks every key before anything is applied.

import { PROFILE_KEYS } from '$lib/settings.svelte';

export const HISTORY_LIMIT = 50;
export const FONT_SIZE_MIN = 8;
export const FONT_SIZE_MAX = 20;
export const SIDEBAR_WIDTH_MIN = 200;
export const SIDEBAR_WIDTH_MAX = 600;

export interface Profile {
  fontSize?: number;
  fontFamily?: string;
  visibleFields?: string[];
  fieldOrder?: string[];
  fieldColors?: [string, string][];
  knownFields?: string[];
  favoriteFields?: string[];
  hiddenFields?: string[];
  fieldAliases?: Record<string, string[]>;
  sidebarExpanded?: boolean;
  sidebarWidth?: number;
  queryHistory?: string[];
}

export interface TabFields {
  visibleFields: string[];
  fieldOrder: string[];
  fieldColors: [string, string][];
  knownFields: string[];
  favoriteFields: string[];
  hiddenFields: string[];
  fieldAliases: Record<string, unknown>;
  queryHistory: string[];
}

// The profile of the page as it is now, keys in file order. Without a shown
// tab the field settings are empty.
export function profileSnapshot(
  page: { fontSize: number; fontFamily: string; sidebarExpanded: boolean; sidebarWidth: number },
  tab: TabFields | null
): Record<string, unknown> {
  const values: Record<string, unknown> = {
    fontSize: page.fontSize,
    fontFamily: page.fontFamily,
    visibleFields: tab ? [...tab.visibleFields] : [],
    fieldOrder: tab ? [...tab.fieldOrder] : [],
    fieldColors: tab ? tab.fieldColors.map(([f, c]) => [f, c]) : [],
    knownFields: tab ? [...tab.knownFields] : [],
    favoriteFields: tab ? [...tab.favoriteFields] : [],
    hiddenFields: tab ? [...tab.hiddenFields] : [],
    fieldAliases: tab ? { ...tab.fieldAliases } : {},
    sidebarExpanded: page.sidebarExpanded,
    sidebarWidth: page.sidebarWidth,
    queryHistory: tab ? tab.queryHistory.slice(0, HISTORY_LIMIT) : []
  };
  const out: Record<string, unknown> = {};
  for (const key of PROFILE_KEYS) out[key] = values[key];
  return out;
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isTexts = (v: unknown): v is string[] => Array.isArray(v) && v.every(isText);
const wholeIn = (min: number, max: number) => (v: unknown): v is number =>
  typeof v === 'number' && Number.isInteger(v) && v >= min && v <= max;

// Each key's check: a value that fails it is not applied.
const CHECKS: Record<(typeof PROFILE_KEYS)[number], (v: unknown) => boolean> = {
  fontSize: wholeIn(FONT_SIZE_MIN, FONT_SIZE_MAX),
  fontFamily: isText,
  visibleFields: isTexts,
  fieldOrder: isTexts,
  fieldColors: (v) => Array.isArray(v) && v.every((p) => Array.isArray(p) && p.length === 2 && isText(p[0]) && isText(p[1])),
  knownFields: isTexts,
  favoriteFields: isTexts,
  hiddenFields: isTexts,
  fieldAliases: (v) => !!v && typeof v === 'object' && !Array.isArray(v) && Object.values(v).every(isTexts),
  sidebarExpanded: (v) => typeof v === 'boolean',
  sidebarWidth: wholeIn(SIDEBAR_WIDTH_MIN, SIDEBAR_WIDTH_MAX),
  queryHistory: isTexts
};

export class ProfileError extends Error {}

// The keys of a profile file that pass their checks, and the names of those
// that did not. Keys the profile does not know are ignored; a file that is
// not a JSON object is refused whole.
export function readProfile(text: string): { profile: Profile; skipped: string[] } {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    throw new ProfileError(`The file is not valid JSON: ${(error as Error).message}`);
  }
  return checkProfile(value);
}

export function checkProfile(value: unknown): { profile: Profile; skipped: string[] } {
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new ProfileError('The file does not hold a settings profile');
  const given = value as Record<string, unknown>;
  const profile: Record<string, unknown> = {};
  const skipped: string[] = [];
  for (const key of PROFILE_KEYS) {
    if (!Object.hasOwn(given, key)) continue;
    const v = given[key];
    if (!CHECKS[key](v)) {
      skipped.push(key);
      continue;
    }
    profile[key] = key === 'queryHistory' ? (v as string[]).slice(0, HISTORY_LIMIT) : v;
  }
  return { profile: profile as Profile, skipped };
}
