// Feedback by e-mail: the categories, the subject and the body (the message
// and the facts of this installation), and the mailto address handed to the
// user's mail program.

import { invoke, plugin } from '$lib/shell';

declare const __BRINDLEX_FEEDBACK_ADDRESS__: string | undefined;

// Set when the front end is built (BRINDLEX_FEEDBACK_ADDRESS); empty opens
// the mail program without a recipient.
export const FEEDBACK_ADDRESS: string = typeof __BRINDLEX_FEEDBACK_ADDRESS__ === 'string' ? __BRINDLEX_FEEDBACK_ADDRESS__ : '';

export const SUBJECT_PREFIX = '[Brindlex Feedback] ';

export type FeedbackCategory = 'bug' | 'feature' | 'improvement' | 'question' | 'other';

export const CATEGORIES: readonly { id: FeedbackCategory; label: string; icon: string }[] = [
  { id: 'bug', label: 'Bug Report', icon: 'bug' },
  { id: 'feature', label: 'Feature Request', icon: 'lightbulb' },
  { id: 'improvement', label: 'Improvement', icon: 'arrow.up.circle' },
  { id: 'question', label: 'Question', icon: 'questionmark.circle' },
  { id: 'other', label: 'Other', icon: 'ellipsis' }
];

export function categoryLabel(id: FeedbackCategory): string {
  return CATEGORIES.find((c) => c.id === id)?.label ?? id;
}

export interface SystemFacts {
  name: string;
  version: string;
  buildNumber: string;
  buildCommit: string;
  os: string;
  arch: string;
}

export function osName(os: string): string {
  if (os === 'macos') return 'macOS';
  return os === '' ? os : os[0].toUpperCase() + os.slice(1);
}

export function archName(arch: string): string {
  return arch === 'aarch64' ? 'ARM64' : arch;
}

export function feedbackSubject(category: FeedbackCategory): string {
  return SUBJECT_PREFIX + categoryLabel(category);
}

export function feedbackBody(message: string, facts: SystemFacts): string {
  return [
    message.trim(),
    '',
    '---',
    `App: ${facts.name}`,
    `Version: ${facts.version}`,
    `Build: ${facts.buildNumber} (${facts.buildCommit})`,
    `Platform: ${osName(facts.os)} (${archName(facts.arch)})`
  ].join('\n');
}

export function mailtoUrl(address: string, subject: string, body: string): string {
  return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

export function canSend(category: FeedbackCategory | null, message: string, sending: boolean): boolean {
  return category !== null && message.trim() !== '' && !sending;
}

// The program's name and version and the system facts, fetched together.
export async function systemFacts(): Promise<SystemFacts> {
  const [name, version, info] = await Promise.all([
    plugin<string>('app', 'name'),
    plugin<string>('app', 'version'),
    invoke<{ build_number?: string; build_commit?: string; os?: string; arch?: string }>('get_system_info')
  ]);
  return {
    name: String(name),
    version: String(version),
    buildNumber: String(info?.build_number ?? ''),
    buildCommit: String(info?.build_commit ?? ''),
    os: String(info?.os ?? ''),
    arch: String(info?.arch ?? '')
  };
}

// Composes the e-mail and hands it to the mail program; rejects when either fails.
export async function sendFeedback(category: FeedbackCategory, message: string, address = FEEDBACK_ADDRESS): Promise<string> {
  const facts = await systemFacts();
  const url = mailtoUrl(address, feedbackSubject(category), feedbackBody(message, facts));
  await plugin('opener', 'open_url', { url });
  return url;
}

// Whether this is an Apple platform (the send shortcut uses Cmd there).
export function isApplePlatform(): boolean {
  if (typeof navigator === 'undefined') return false;
  return /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
}
