// Opening the program's secondary windows. The pipeline configuration window
// has a fixed label, so there is at most one: opening it again brings the
// open one to the front.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';
import { toast } from '$lib/toast.svelte';

export interface ChildWindowOptions {
  label: string;
  url: string;
  title: string;
  width?: number;
  height?: number;
}

export function openChildWindow({ label, url, title, width = 1200, height = 800 }: ChildWindowOptions): Promise<void> {
  return invoke<void>('open_child_window', { label, url, title, width, height });
}

export const PIPELINE_CONFIG_LABEL = 'pipeline-config';

// The window's address: "/pipeline-config", with `id` (a pipeline to select)
// and `tabId` (the tab whose unparsed lines the test tools fetch) when given.
export function pipelineConfigUrl(pipelineId?: string | null, tabId?: string | null): string {
  const query = new URLSearchParams();
  if (pipelineId) query.set('id', pipelineId);
  if (tabId) query.set('tabId', tabId);
  const text = query.toString();
  return text ? `/pipeline-config?${text}` : '/pipeline-config';
}

// Opens the pipeline configuration window. A failure is logged and shown
// (the user asked for the window); resolves false then.
export async function openPipelineConfig(pipelineId?: string | null, tabId?: string | null): Promise<boolean> {
  try {
    await openChildWindow({
      label: PIPELINE_CONFIG_LABEL,
      url: pipelineConfigUrl(pipelineId, tabId),
      title: 'Pipeline Configuration',
      width: 1400,
      height: 900
    });
    return true;
  } catch (error) {
    const text = errorText(error);
    log.error(`[Page] Failed to open pipeline configuration: ${text}`);
    toast.error(text);
    return false;
  }
}
