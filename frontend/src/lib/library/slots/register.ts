// The modules that fill the pipeline configuration window's slots register
// here (see ../slots.ts); the window's route imports this file first.

import { fillSlots } from '../slots';
import PatternsPanel from '../packs/PatternsPanel.svelte';
import PackEditor from '../packs/PackEditor.svelte';
import { grokPacksStore } from '../packs/store.svelte';
import Tutorial from '../tutorial/Tutorial.svelte';
import { tutorialState } from '../tutorial/state.svelte';
import BrowseButton from '$lib/grok/BrowseButton.svelte';
import AiPatternTools from '$lib/ai/AiPatternTools.svelte';
import { platformAi } from '$lib/ai/platformAi.svelte';
import { llmAccess } from '$lib/ai/llm';
import { GrokSuggestionSource } from '$lib/grok/suggestions';

fillSlots({
  patternsPanel: PatternsPanel,
  packEditor: PackEditor,
  packStore: grokPacksStore,
  browseButton: BrowseButton,
  grokSuggestions: () => new GrokSuggestionSource(),
  tutorial: Tutorial,
  startTutorial: () => void tutorialState.start(),
  aiPatternTools: AiPatternTools,
  startup: [() => grokPacksStore.refresh(), () => platformAi.check(), () => llmAccess().load()]
});
