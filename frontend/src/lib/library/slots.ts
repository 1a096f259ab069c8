// What the grok-pack, grok-assistance, AI and tutorial modules add to the
// pipeline configuration window and its editors. The window and the editors
// render a slot when it is filled and leave its place empty otherwise; the
// start-up hooks join the window's start-up race (they run beside the
// pipelines and processors refreshes, under the same 10-second limit).
//
// A module fills its slots from `./slots/register.ts`, which the window's
// route imports before it starts:
//
//   fillSlots({ packEditor: PackEditor, startup: [() => packsStore.refresh()] });

import type { Component } from 'svelte';
import type { NamedPattern, ProcessorType } from '$lib/library';
import type { SuggestionSource } from '$lib/components/completion';

// A grok pack as the window handles it (the pack module owns the record).
export interface PackItem {
  id: string;
  name: string;
  isBuiltIn: boolean;
  [key: string]: unknown;
}

// The pack store the window refreshes after a save or an import.
export interface PackStoreSlot {
  refresh(): Promise<void>;
}

// The "Patterns" list panel (the third member of the list family).
export interface PatternsPanelProps {
  selectedId: string | null;
  onSelect: (pack: PackItem) => void;
  onNew: () => void;
  // A pack this panel deleted (the window clears the selection when it is
  // the one in the editor).
  onDeleted: (id: string) => void;
  // Changes when the window imported items: the panel takes its rows again.
  reloadSignal: number;
}

// The pack editor in the centre.
export interface PackEditorProps {
  pack: PackItem | null;
  onSave: (pack: PackItem) => void;
  onCancel: () => void;
  // A row chosen for testing (pattern text and name), or null when the
  // choice was cleared; `patterns` are the pack's complete rows to define
  // beside it (the chosen row last).
  onPatternChosen: (pattern: string | null, name: string | null, patterns?: NamedPattern[]) => void;
  testInput: string;
  onTestInputChange: (text: string) => void;
}

// The tutorial in the centre.
export interface TutorialProps {
  onClose: () => void;
  onSetTestInput: (text: string) => void;
}

// The grok pattern browser's button: `onPick` receives the reference to
// insert (for example "%{IP:client}").
export interface BrowseButtonProps {
  onPick: (reference: string) => void;
  disabled?: boolean;
}

// The processor editor's AI tools ("Auto-detect Pattern" in the pattern
// block, "Refine with AI" in the test section).
export interface AiPatternToolsProps {
  place: 'pattern' | 'test';
  type: ProcessorType;
  pattern: string;
  testInput: string;
  testResults: { line: string; matched: boolean; error?: string | null }[];
  isBuiltIn: boolean;
  // A pattern the tool wrote (the editor marks itself changed).
  onPattern: (pattern: string) => void;
  // The editor's name and description, and what the tool suggests for them
  // (only for those left blank).
  name?: string;
  description?: string;
  onDetails?: (details: { name?: string; description?: string }) => void;
  // The tool replaced the pattern the shown results were of.
  onResultsCleared?: () => void;
}

// The grok suggestion source of one processor editor (a new one per editor:
// it keeps the library patterns it fetched); the editor shows it in the
// shared completion pop-up on its pattern field.
export type GrokSuggestions = () => SuggestionSource;

export interface LibrarySlots {
  patternsPanel?: Component<PatternsPanelProps>;
  packEditor?: Component<PackEditorProps>;
  packStore?: PackStoreSlot;
  tutorial?: Component<TutorialProps>;
  // Starts the tutorial's state when the user asks for it (before it shows).
  startTutorial?: () => void;
  browseButton?: Component<BrowseButtonProps>;
  grokSuggestions?: GrokSuggestions;
  aiPatternTools?: Component<AiPatternToolsProps>;
  // Run at start-up: the pack refresh, the platform-AI check, the LLM
  // settings load.
  startup: (() => Promise<unknown>)[];
}

export const slots: LibrarySlots = { startup: [] };

export function fillSlots(more: Partial<LibrarySlots>): void {
  const { startup, ...rest } = more;
  Object.assign(slots, rest);
  if (startup) slots.startup.push(...startup);
}
