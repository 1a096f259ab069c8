// The tutorial's progress, one per window, saved under "tutorialState" in
// the settings store after every change. The window never reads it back:
// each opening starts inactive, and the saved record shows the last change.

import * as log from '$lib/log';
import { errorText } from '$lib/shell';
import { STORE_KEYS, storeService } from '$lib/store';
import { STEP_COUNT, TUTORIAL_ID, TUTORIAL_STEPS } from './steps';

export interface TutorialProgress {
  currentStepIndex: number;
  completedSteps: string[];
  startedAt: string;
  lastActiveAt: string;
}

export interface TutorialRecord {
  isActive: boolean;
  tutorialId: string | null;
  progress: TutorialProgress | null;
  hasCompletedOnboarding: boolean;
}

export interface TutorialStore {
  set(key: string, value: unknown): Promise<void>;
}

export class TutorialState {
  isActive = $state(false);
  tutorialId = $state<string | null>(null);
  progress = $state<TutorialProgress | null>(null);
  hasCompletedOnboarding = $state(false);

  constructor(
    private readonly store: () => TutorialStore = storeService,
    private readonly now: () => string = () => new Date().toISOString()
  ) {}

  get index(): number {
    return this.progress?.currentStepIndex ?? 0;
  }

  get step() {
    return TUTORIAL_STEPS[this.index];
  }

  get isFirst(): boolean {
    return this.index === 0;
  }

  get isLast(): boolean {
    return this.index === STEP_COUNT - 1;
  }

  isCompleted(i: number): boolean {
    const id = TUTORIAL_STEPS[i]?.id;
    return !!id && !!this.progress?.completedSteps.includes(id);
  }

  // A marker can be pressed for an earlier step or a completed one.
  canGoTo(i: number): boolean {
    return i !== this.index && (i < this.index || this.isCompleted(i));
  }

  record(): TutorialRecord {
    return $state.snapshot({
      isActive: this.isActive,
      tutorialId: this.tutorialId,
      progress: this.progress,
      hasCompletedOnboarding: this.hasCompletedOnboarding
    }) as TutorialRecord;
  }

  private save(): Promise<void> {
    return this.store()
      .set(STORE_KEYS.tutorial, this.record())
      .catch((error) => log.error(`Failed to save tutorial state: ${errorText(error)}`));
  }

  private markCurrent(): void {
    const p = this.progress;
    if (!p) return;
    const id = TUTORIAL_STEPS[p.currentStepIndex].id;
    if (!p.completedSteps.includes(id)) p.completedSteps = [...p.completedSteps, id];
  }

  start(): Promise<void> {
    const now = this.now();
    this.isActive = true;
    this.tutorialId = TUTORIAL_ID;
    this.progress = { currentStepIndex: 0, completedSteps: [], startedAt: now, lastActiveAt: now };
    return this.save();
  }

  next(): Promise<void> {
    const p = this.progress;
    if (p) {
      this.markCurrent();
      if (p.currentStepIndex < STEP_COUNT - 1) {
        p.currentStepIndex += 1;
        p.lastActiveAt = this.now();
      }
    }
    return this.save();
  }

  previous(): Promise<void> {
    const p = this.progress;
    if (p && p.currentStepIndex > 0) {
      p.currentStepIndex -= 1;
      p.lastActiveAt = this.now();
    }
    return this.save();
  }

  goToStep(i: number): Promise<void> {
    const p = this.progress;
    if (p && Number.isInteger(i) && i >= 0 && i < STEP_COUNT) {
      p.currentStepIndex = i;
      p.lastActiveAt = this.now();
    }
    return this.save();
  }

  complete(): Promise<void> {
    this.markCurrent();
    this.isActive = false;
    this.hasCompletedOnboarding = true;
    return this.save();
  }

  skip(): Promise<void> {
    this.isActive = false;
    this.tutorialId = null;
    this.progress = null;
    return this.save();
  }
}

export const tutorialState = new TutorialState();
