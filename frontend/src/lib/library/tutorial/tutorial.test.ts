import '$lib/testing/domPolyfills';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from '$lib/toast.svelte';
import { installMockShell } from '$lib/testing/mockShell';
import * as log from '$lib/log';
import { parseMarkup } from './markup';
import Markup from './Markup.svelte';
import { AnimationScheduler, Player } from './scheduler.svelte';
import { DJANGO_SAMPLE, MIXED_SAMPLE } from './samples';
import { TutorialState, type TutorialRecord } from './state.svelte';
import { TUTORIAL_STEPS } from './steps';
import Tutorial from './Tutorial.svelte';

function state() {
  const saved: TutorialRecord[] = [];
  let clock = 0;
  const s = new TutorialState(
    () => ({ set: async (_k: string, v: unknown) => void saved.push(v as TutorialRecord) }),
    () => `t${++clock}`
  );
  return { s, saved };
}

beforeEach(() => void installMockShell());
afterEach(() => cleanup());

describe('tutorial state', () => {
  it('walks the steps, saving after every change', async () => {
    const { s, saved } = state();
    await s.start();
    expect(saved.at(-1)).toEqual({
      isActive: true,
      tutorialId: 'pipeline-editor-tutorial',
      progress: { currentStepIndex: 0, completedSteps: [], startedAt: 't1', lastActiveAt: 't1' },
      hasCompletedOnboarding: false
    });
    await s.previous();
    expect(s.index).toBe(0);
    await s.next();
    await s.next();
    expect(saved.at(-1)!.progress).toMatchObject({ currentStepIndex: 2, completedSteps: ['intro', 'grok-pattern'] });
    await s.previous();
    await s.next();
    expect(s.progress!.completedSteps).toEqual(['intro', 'grok-pattern']);
    await s.goToStep(6);
    await s.next();
    expect(s.index).toBe(6);
    expect(s.progress!.completedSteps.at(-1)).toBe('testing');
    await s.goToStep(7);
    expect(s.index).toBe(6);
    expect(saved).toHaveLength(9);
  });

  it('skip forgets the progress; complete keeps it and marks the onboarding done', async () => {
    const a = state();
    await a.s.start();
    await a.s.next();
    await a.s.skip();
    expect(a.saved.at(-1)).toEqual({ isActive: false, tutorialId: null, progress: null, hasCompletedOnboarding: false });
    const b = state();
    await b.s.start();
    await b.s.goToStep(6);
    await b.s.complete();
    expect(b.saved.at(-1)).toMatchObject({ isActive: false, tutorialId: 'pipeline-editor-tutorial', hasCompletedOnboarding: true, progress: { completedSteps: ['testing'] } });
  });

  it('opens only earlier and completed markers', async () => {
    const { s } = state();
    await s.start();
    await s.goToStep(2);
    expect([0, 1, 2, 3, 4, 5, 6].map((i) => s.canGoTo(i))).toEqual([true, true, false, false, false, false, false]);
    await s.goToStep(3);
    await s.next();
    await s.goToStep(1);
    expect(s.canGoTo(3)).toBe(true);
    expect(s.canGoTo(4)).toBe(false);
  });

  it('a failed save is logged and the tutorial goes on', async () => {
    const s = new TutorialState(() => ({ set: () => Promise.reject(new Error('disk full')) }));
    const errors = vi.spyOn(log, 'error');
    await s.start();
    expect(s.isActive).toBe(true);
    expect(errors).toHaveBeenCalledWith('Failed to save tutorial state: disk full');
  });
});

describe('tutorial markup', () => {
  it('reads every construct', () => {
    const blocks = parseMarkup(
      [
        '# One',
        '## Two',
        '### Three',
        'A **bold `code` word** and `x**y`.',
        'continued',
        '',
        '- a',
        '- **b**',
        '1. first',
        '2. second',
        '```grok',
        '%{WORD:w} **not bold**',
        '```',
        '| Name | Meaning |',
        '|---|:-:|',
        '| `A` | first |',
        '| B | **second** |',
        'unclosed **bold and `code'
      ].join('\n')
    );
    expect(blocks.map((b) => b.kind)).toEqual(['heading', 'heading', 'heading', 'paragraph', 'list', 'list', 'code', 'table', 'paragraph']);
    expect(blocks[3]).toEqual({
      kind: 'paragraph',
      content: [
        { kind: 'text', text: 'A ' },
        { kind: 'bold', children: [{ kind: 'text', text: 'bold ' }, { kind: 'code', text: 'code' }, { kind: 'text', text: ' word' }] },
        { kind: 'text', text: ' and ' },
        { kind: 'code', text: 'x**y' },
        { kind: 'text', text: '. continued' }
      ]
    });
    expect(blocks[4]).toMatchObject({ ordered: false, items: [[{ text: 'a' }], [{ kind: 'bold' }]] });
    expect(blocks[5]).toMatchObject({ ordered: true, items: [[{ text: 'first' }], [{ text: 'second' }]] });
    expect(blocks[6]).toEqual({ kind: 'code', lang: 'grok', text: '%{WORD:w} **not bold**' });
    expect(blocks[7]).toMatchObject({ header: [[{ text: 'Name' }], [{ text: 'Meaning' }]], rows: [[[{ kind: 'code', text: 'A' }], [{ text: 'first' }]], [[{ text: 'B' }], [{ kind: 'bold' }]]] });
    expect(blocks[8]).toEqual({ kind: 'paragraph', content: [{ kind: 'text', text: 'unclosed **bold and `code' }] });
  });

  it('renders into elements, markup-looking HTML staying text', () => {
    const { container } = render(Markup, { source: '## Title\n\n<img src=x onerror=alert(1)> **b**\n\n- `<b>x</b>`\n\n| a |\n|---|\n| <i>c</i> |' });
    expect(container.querySelector('h4')?.textContent).toBe('Title');
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('i')).toBeNull();
    expect(container.querySelector('p')?.textContent).toBe('<img src=x onerror=alert(1)> b');
    expect(container.querySelector('strong')?.textContent).toBe('b');
    expect(container.querySelector('li code')?.textContent).toBe('<b>x</b>');
    expect(container.querySelector('td')?.textContent).toBe('<i>c</i>');
  });

  it('every step text parses into headings and text', () => {
    for (const step of TUTORIAL_STEPS) expect(parseMarkup(step.text)[0], step.id).toMatchObject({ kind: 'heading' });
  });
});

describe('tutorial samples', () => {
  it('the Django sample makes five entries by its timestamp lines; the mixed one alternates JSON and text', () => {
    const lines = DJANGO_SAMPLE.split('\n');
    expect(lines).toHaveLength(10);
    expect(lines.filter((l) => /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} [A-Z]+ \S+ /.test(l))).toHaveLength(5);
    expect(MIXED_SAMPLE.split('\n').map((l) => l.startsWith('{'))).toEqual([true, false, true, false]);
  });
});

describe('animation scheduler', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('plays a timeline after the start delay and releases its timers on stop', () => {
    const scheduler = new AnimationScheduler();
    const seen: number[] = [];
    const player = new Player(scheduler, () => false);
    const timeline = { reset: () => (seen.length = 0), moments: [0, 800, 1600].map((at) => [at, () => seen.push(at)] as [number, () => void]), finish: () => seen.push(-1) };
    player.play(timeline);
    expect(player.running).toBe(true);
    vi.advanceTimersByTime(499);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual([0]);
    vi.advanceTimersByTime(800);
    player.stop();
    expect(scheduler.pending).toBe(0);
    vi.advanceTimersByTime(5000);
    expect(seen).toEqual([0, 800]);
  });

  it('with reduced motion shows the end state at once, scheduling nothing', () => {
    const scheduler = new AnimationScheduler();
    const seen: string[] = [];
    new Player(scheduler, () => true).play({ reset: () => seen.push('reset'), moments: [[100, () => seen.push('moment')]], finish: () => seen.push('end') });
    expect(seen).toEqual(['reset', 'end']);
    expect(scheduler.pending).toBe(0);
  });

  it('the tutorial leaves no timer behind when it goes', async () => {
    const { s } = state();
    await s.start();
    const onSetTestInput = vi.fn();
    const view = render(Tutorial, { props: { onClose: vi.fn(), onSetTestInput, tutorial: s } });
    await vi.advanceTimersByTimeAsync(1200);
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    view.unmount();
    vi.runOnlyPendingTimers();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('Tutorial view', () => {
  beforeEach(() => {
    toast.toasts = [];
  });

  it('hands each step its sample and moves by the footer and the markers', async () => {
    const { s, saved } = state();
    await s.start();
    const onSetTestInput = vi.fn();
    const onClose = vi.fn();
    render(Tutorial, { props: { onClose, onSetTestInput, tutorial: s } });
    expect(onSetTestInput).toHaveBeenLastCalledWith(DJANGO_SAMPLE);
    expect(screen.getByTestId('tutorial-title').textContent).toBe('Understanding Raw Logs');
    expect((screen.getByRole('button', { name: 'Previous' }) as HTMLButtonElement).disabled).toBe(true);
    for (let i = 0; i < 4; i++) await fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(screen.getByTestId('tutorial-title').textContent).toBe('Multi-Step Fallback Pipeline');
    expect(onSetTestInput).toHaveBeenLastCalledWith(MIXED_SAMPLE);
    const markers = screen.getAllByTestId('tutorial-marker') as HTMLButtonElement[];
    expect(markers.map((m) => m.disabled)).toEqual([false, false, false, false, false, true, true]);
    expect(markers[0].getAttribute('aria-label')).toBe('Step 1: Understanding Raw Logs (completed)');
    expect(markers[4].getAttribute('aria-current')).toBe('step');
    await fireEvent.click(markers[1]);
    expect(s.index).toBe(1);
    expect(onSetTestInput).toHaveBeenLastCalledWith(DJANGO_SAMPLE);
    await s.goToStep(6);
    await fireEvent.click(await screen.findByRole('button', { name: 'Complete Tutorial' }));
    expect(saved.at(-1)).toMatchObject({ hasCompletedOnboarding: true });
    expect(toast.toasts.map((t) => t.message)).toContain("Tutorial completed! You're ready to parse logs.");
    expect(onClose).toHaveBeenCalled();
  });

  it('copying the sample puts it into the test input; Skip closes and forgets', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { s, saved } = state();
    await s.start();
    await s.goToStep(2);
    const onSetTestInput = vi.fn();
    const onClose = vi.fn();
    render(Tutorial, { props: { onClose, onSetTestInput, tutorial: s } });
    onSetTestInput.mockClear();
    await fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await Promise.resolve();
    await Promise.resolve();
    expect(writeText).toHaveBeenCalledWith(DJANGO_SAMPLE);
    expect(onSetTestInput).toHaveBeenCalledWith(DJANGO_SAMPLE);
    expect(toast.toasts.map((t) => t.message)).toContain('Sample log copied to test input');
    await fireEvent.click(screen.getByRole('button', { name: 'Skip Tutorial' }));
    await Promise.resolve();
    expect(saved.at(-1)).toMatchObject({ tutorialId: null, progress: null });
    expect(onClose).toHaveBeenCalled();
  });
});
