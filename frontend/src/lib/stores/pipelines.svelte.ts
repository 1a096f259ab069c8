// The window's copy of the pipeline list.

import {
  deletePipelineTemplate,
  duplicatePipelineTemplate,
  listPipelines,
  savePipelineTemplate,
  type PipelineTemplate
} from '$lib/library';
import { LibraryList } from './libraryList.svelte';

export class PipelinesStore extends LibraryList<PipelineTemplate> {
  constructor() {
    super(
      {
        list: listPipelines,
        save: savePipelineTemplate,
        remove: deletePipelineTemplate,
        duplicate: duplicatePipelineTemplate
      },
      {
        store: '[PipelinesStore]',
        singular: 'pipeline',
        plural: 'pipelines',
        notFound: 'Pipeline not found',
        builtIn: 'Cannot delete built-in pipeline'
      }
    );
  }

  get pipelines(): PipelineTemplate[] {
    return this.items;
  }
  get builtInPipelines(): PipelineTemplate[] {
    return this.items.filter((p) => p.isBuiltIn);
  }
  get customPipelines(): PipelineTemplate[] {
    return this.items.filter((p) => !p.isBuiltIn);
  }
  getPipeline(id: string): PipelineTemplate | undefined {
    return this.get(id);
  }
}

export const pipelinesStore = new PipelinesStore();
