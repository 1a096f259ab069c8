// The items of a tab's window as the page holds them: the entries the back
// end sends, the markers laid between them, and a marker as the back end
// describes it. Both the whole window of a tab and the ranged list that
// stands for it are made of these.

export type LogItem = Record<string, unknown> & { id?: string };

export interface TabMarker {
  id: string;
  label: string;
  createdAt: string;
  color?: string | null;
  insertedAfterLogId?: string | null;
}

export interface MarkerItem {
  id: string;
  Marker: { label: string; createdAt: string; color: string | null; insertedAfterLogId: string | null };
}

export type WindowItem = LogItem | MarkerItem;

export function isMarkerItem(item: unknown): item is MarkerItem {
  return !!item && typeof item === 'object' && 'Marker' in (item as object);
}
