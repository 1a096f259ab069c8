// One place where the main window initialises and saves its stores. The UI
// state store and the toast service exist from the start; the fields, LLM
// settings, MCP, platform-AI and auto-detect stores join when their modules
// register themselves, and `initialize` / `saveAll` skip those not present.

import { uiState as defaultUiState, type UiState } from '../settings.svelte';
import { toast as defaultToast, type ToastService } from '../toast.svelte';

export interface LoadableStore {
  load(): void | Promise<void>;
  save?(): void | Promise<void>;
}

export interface InitialisableStore {
  initialize(): void | Promise<void>;
}

export interface AvailabilityCheck {
  check(): void | Promise<void>;
}

export interface StoreMembers {
  fields?: LoadableStore;
  llmSettings?: LoadableStore;
  mcp?: InitialisableStore;
  platformAi?: AvailabilityCheck;
  autoDetect?: unknown;
}

export class StoreRegistry {
  private members: StoreMembers = {};

  constructor(
    readonly uiState: UiState = defaultUiState,
    readonly toast: ToastService = defaultToast
  ) {}

  register(members: StoreMembers): void {
    this.members = { ...this.members, ...members };
  }

  get fields() {
    return this.members.fields;
  }
  get llmSettings() {
    return this.members.llmSettings;
  }
  get mcp() {
    return this.members.mcp;
  }
  get platformAi() {
    return this.members.platformAi;
  }
  get autoDetect() {
    return this.members.autoDetect;
  }

  // UI state (the synchronous load), fields, LLM settings (awaited), MCP
  // (awaited), then the platform-AI availability check.
  async initialize(): Promise<void> {
    this.uiState.loadFromPersistence();
    await this.members.fields?.load();
    await this.members.llmSettings?.load();
    await this.members.mcp?.initialize();
    await this.members.platformAi?.check();
  }

  async saveAll(): Promise<void> {
    this.uiState.saveToPersistence();
    await this.members.fields?.save?.();
    await this.members.llmSettings?.save?.();
  }
}

export const storeRegistry = new StoreRegistry();
