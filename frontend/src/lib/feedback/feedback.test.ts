import { describe, expect, it } from 'vitest';
import { installMockShell } from '$lib/testing/mockShell';
import { archName, canSend, feedbackBody, feedbackSubject, osName, sendFeedback, type SystemFacts } from './feedback';

const FACTS: SystemFacts = { name: 'Brindlex', version: '1.0.3', buildNumber: '42', buildCommit: 'abc1234', os: 'linux', arch: 'x86_64' };

describe('feedback e-mail', () => {
  it('writes the trimmed message, a rule and the facts, ending with the platform line', () => {
    expect(feedbackBody('  It crashed\nwhen I clicked.  \n', FACTS)).toBe(
      'It crashed\nwhen I clicked.\n\n---\nApp: Brindlex\nVersion: 1.0.3\nBuild: 42 (abc1234)\nPlatform: Linux (x86_64)'
    );
    expect(feedbackSubject('feature')).toBe('[Brindlex Feedback] Feature Request');
  });

  it.each([
    ['macos', 'macOS'],
    ['linux', 'Linux'],
    ['windows', 'Windows']
  ])('os %s reads %s', (os, shown) => expect(osName(os)).toBe(shown));

  it.each([
    ['aarch64', 'ARM64'],
    ['x86_64', 'x86_64']
  ])('arch %s reads %s', (arch, shown) => expect(archName(arch)).toBe(shown));

  it.each([
    ['bug', 'text', false, true],
    [null, 'text', false, false],
    ['bug', ' \n\t', false, false], // only blanks cannot be sent
    ['bug', 'text', true, false]
  ] as const)('category %s, message %j, sending %s → %s', (category, message, sending, ok) => {
    expect(canSend(category, message, sending)).toBe(ok);
  });

  it('opens one mailto address with the encoded subject and body', async () => {
    const shell = installMockShell({
      'plugin:app|name': 'Brindlex',
      'plugin:app|version': '1.0.3',
      get_system_info: { build_number: '7', build_commit: 'c0ffee', os: 'linux', arch: 'aarch64' },
      'plugin:opener|open_url': null
    });
    await sendFeedback('question', 'a & b?', 'team@example.com');
    const url = String(shell.calls('plugin:opener|open_url')[0].args.url);
    const parsed = new URL(url);
    expect(parsed.protocol).toBe('mailto:');
    expect(parsed.pathname).toBe('team@example.com');
    expect(parsed.searchParams.get('subject')).toBe('[Brindlex Feedback] Question');
    expect(parsed.searchParams.get('body')).toBe(feedbackBody('a & b?', { ...FACTS, buildNumber: '7', buildCommit: 'c0ffee', arch: 'aarch64' }));
    shell.answer('plugin:opener|open_url', () => {
      throw 'Failed to open URL: no opener';
    });
    await expect(sendFeedback('bug', 'x', '')).rejects.toThrow('Failed to open URL: no opener');
  });
});
