// What the tab pipeline editor's preview says about the built-in
// processors: a description, the fields each extracts and, for some, an
// example line with what it gives.

export interface ExamplePart {
  text: string;
  tone?: string;
}

export interface PreviewInfo {
  description: string;
  extracts: string[];
  example?: { input: ExamplePart[]; output: [string, string][] };
}

export const PREVIEW_INFO: Record<string, PreviewInfo> = {
  '00000000-0000-0000-0000-000000000001': {
    description: 'Parses JSON objects into structured fields',
    extracts: ['All JSON keys become fields'],
    example: {
      input: [{ text: '{"level":"info","message":"User logged in"}' }],
      output: [
        ['level', 'info'],
        ['message', 'User logged in']
      ]
    }
  },
  '00000000-0000-0000-0000-000000000002': {
    description: 'Parses key=value pairs (logfmt format)',
    extracts: ['All key=value pairs become fields'],
    example: {
      input: [{ text: 'level=info msg="Request completed"' }],
      output: [
        ['level', 'info'],
        ['msg', 'Request completed']
      ]
    }
  },
  '00000000-0000-0000-0001-000000000001': {
    description: 'Kubernetes CRI log format with timestamp, stream, and flag',
    extracts: ['_timestamp', '_stream', '_flag', 'content'],
    example: {
      input: [
        { text: '2024-11-30T10:15:32.567Z', tone: 'text-info' },
        { text: ' stdout', tone: 'text-success' },
        { text: ' F', tone: 'text-warning' },
        { text: ' {"level":"info","msg":"ready"}', tone: 'text-secondary' }
      ],
      output: [
        ['_timestamp', '2024-11-30T10:15:32.567Z'],
        ['_stream', 'stdout'],
        ['_flag', 'F'],
        ['content', '{"level":"info","msg":"ready"}']
      ]
    }
  },
  '00000000-0000-0000-0001-000000000002': {
    description: 'Docker JSON log format with log content, stream, and time',
    extracts: ['log', 'stream', 'time'],
    example: {
      input: [{ text: '{"log":"Server started\\n","stream":"stdout","time":"2024-11-30T10:15:32.567Z"}' }],
      output: [
        ['log', 'Server started'],
        ['stream', 'stdout'],
        ['time', '2024-11-30T10:15:32.567Z']
      ]
    }
  },
  '00000000-0000-0000-0001-000000000003': {
    description: 'BSD Syslog format with priority, timestamp, host, and message',
    extracts: ['priority', 'timestamp', 'hostname', 'content']
  },
  '00000000-0000-0000-0001-000000000004': {
    description: 'RFC5424 Syslog with structured data support',
    extracts: ['priority', 'version', 'timestamp', 'hostname', 'app_name', 'proc_id', 'msg_id', 'content']
  },
  '00000000-0000-0000-0001-000000000005': {
    description: 'Generic timestamp prefix extractor',
    extracts: ['_timestamp', 'content']
  }
};

export function isWrapperId(id: string): boolean {
  return id.includes('-0001-');
}

export function entriesWord(n: number): string {
  return n === 1 ? 'entry' : 'entries';
}

export function totalDuration(entries: readonly { durationMs?: number }[]): string {
  return entries.reduce((sum, e) => sum + (typeof e.durationMs === 'number' ? e.durationMs : 0), 0).toFixed(2);
}
