// The window's copy of the processor list.

import {
  deleteProcessor,
  duplicateProcessor,
  listProcessors,
  saveProcessor,
  WRAPPER_PROCESSOR_PREFIX,
  type LogProcessor
} from '$lib/library';
import { LibraryList } from './libraryList.svelte';

export class ProcessorsStore extends LibraryList<LogProcessor> {
  constructor() {
    super(
      { list: listProcessors, save: saveProcessor, remove: deleteProcessor, duplicate: duplicateProcessor },
      {
        store: '[ProcessorsStore]',
        singular: 'processor',
        plural: 'processors',
        notFound: 'Processor not found',
        builtIn: 'Cannot delete built-in processor'
      }
    );
  }

  get processors(): LogProcessor[] {
    return this.items;
  }
  get builtInProcessors(): LogProcessor[] {
    return this.items.filter((p) => p.isBuiltIn);
  }
  get customProcessors(): LogProcessor[] {
    return this.items.filter((p) => !p.isBuiltIn);
  }
  get contentProcessors(): LogProcessor[] {
    return this.items.filter((p) => p.isBuiltIn && !p.id.startsWith(WRAPPER_PROCESSOR_PREFIX));
  }
  get wrapperProcessors(): LogProcessor[] {
    return this.items.filter((p) => p.isBuiltIn && p.id.startsWith(WRAPPER_PROCESSOR_PREFIX));
  }
  getProcessor(id: string): LogProcessor | undefined {
    return this.get(id);
  }
  getProcessorsByType(type: LogProcessor['type']): LogProcessor[] {
    return this.items.filter((p) => p.type === type);
  }
}

export const processorsStore = new ProcessorsStore();
