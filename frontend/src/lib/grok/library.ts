// The grok packs' commands as the grok aids use them.

import { invoke } from '$lib/shell';
import type { NamedPattern } from '$lib/library';

// Every named pattern of every pack, packs in store order.
export const listAllLibraryPatterns = () => invoke<NamedPattern[]>('list_all_library_patterns');
