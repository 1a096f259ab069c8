// Why a tab's source reads nothing, when it reads nothing: the back end
// could not start it (the reason it gave), the file it tails cannot be read
// (the back end tries it again and reads it once it can), or that file is
// compressed. The texts the tab's empty pane, the source's row and the
// status bar show; the status poll keeps each source's status and reason.

import type { TabSource } from '$lib/tabs/types';
import { compressedText } from './fileNotes';
import { NOT_RUNNING } from './sourceController';

const MISSING = 'File does not exist: ';

// The reason itself, for an enabled source that reads nothing.
export function notReadReason(s: TabSource): string | undefined {
  if (!s.enabled) return undefined;
  if (s.type === 'file' && s.fileNotes?.compressed) return compressedText(s.file?.path ?? '', s.fileNotes.compressed);
  if (s.status === 'error') return s.error || NOT_RUNNING;
  return undefined;
}

// A file that is not there yet: the source waits for it.
export function waitsForFile(s: TabSource): boolean {
  return s.type === 'file' && !!notReadReason(s)?.startsWith(MISSING);
}

// One line: "File does not exist: /var/log/app.log — waiting for it",
// "Not read: Failed to open file /var/log: Is a directory", or the text of a
// compressed file.
export function notReadText(s: TabSource): string | undefined {
  const reason = notReadReason(s);
  if (!reason) return undefined;
  if (s.type === 'file' && s.fileNotes?.compressed) return reason;
  return waitsForFile(s) ? `${reason} — waiting for it` : `Not read: ${reason}`;
}
