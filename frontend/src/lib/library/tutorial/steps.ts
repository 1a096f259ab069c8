// The tutorial's seven steps: what each teaches, the sample it puts into
// the test input, and its text (in the tutorial's markup).

import type { SampleId } from './samples';

export interface TutorialStep {
  id: string;
  title: string;
  description: string;
  sample: SampleId;
  text: string;
}

export const TUTORIAL_ID = 'pipeline-editor-tutorial';

export const TUTORIAL_STEPS: readonly TutorialStep[] = [
  {
    id: 'intro',
    title: 'Understanding Raw Logs',
    description: 'Learn to recognize log structure and patterns',
    sample: 'django',
    text: `## Logs start as plain text

Before anything parses them, log lines are just text: a timestamp, a level, a logger name and a message, one after another. Hover over the parts of the line above to see which pattern matches each field.

### In this tutorial you will
- extract fields from lines with a **grok pattern**
- build **pipelines** out of reusable processors
- group **multiline** entries such as tracebacks into one entry`
  },
  {
    id: 'grok-pattern',
    title: 'Creating a Grok Pattern',
    description: 'Build a pattern to extract fields from logs',
    sample: 'django',
    text: `## Grok syntax

A grok pattern is text with references of the form \`%{PATTERN_NAME:field_name}\`:

| Part | Meaning |
|---|---|
| \`PATTERN_NAME\` | a predefined pattern, for example \`LOGLEVEL\` or \`TIMESTAMP_ISO8601\` |
| \`field_name\` | the field the matched text is stored in |

Everything between the references must appear in the line as written (here: single spaces). Copy the pattern below; the next step puts it into a processor.`
  },
  {
    id: 'processor',
    title: 'Understanding Processors',
    description: 'Learn about the 4 processor types',
    sample: 'django',
    text: `## Processors are reusable parsing rules

A processor parses one line in one way: **JSON**, **Logfmt**, **Grok** or **Regex**. Pipelines refer to processors by name, so a fix in a processor reaches every pipeline that uses it.

### Create one
1. Open the **Processors** tab on the left and press **New**.
2. Name it \`Django Logs\` and choose the type **Grok Pattern**.
3. Paste the pattern from the previous step and save.`
  },
  {
    id: 'pipeline-basic',
    title: 'Building a Pipeline',
    description: 'Create your first pipeline with a single step',
    sample: 'django',
    text: `## Why pipelines

A pipeline runs processors in order. It can be **reused** by many tabs, and it **composes** simple processors into one parser for a whole log format.

### Create one
1. Open the **Pipelines** tab and press **New**.
2. Name it \`Django App Logs\`.
3. Change the first step to the **Django Logs** processor.
4. The sample is already in the test input: the results show each parsed line.`
  },
  {
    id: 'fallback-pipeline',
    title: 'Multi-Step Fallback Pipeline',
    description: 'Handle mixed log formats with fallback steps',
    sample: 'mixed',
    text: `## One pipeline, two formats

The sample mixes JSON lines and plain lines. Step 1 (**JSON**) parses the JSON lines and, with **Stop on success**, processing ends there. Plain lines fail step 1 and fall through to step 2 (**Django Logs**).

- **Stop on success** on: the first step that parses a line wins.
- **Stop on success** off: every step runs and their fields are combined.`
  },
  {
    id: 'multiline',
    title: 'Multiline Log Parsing',
    description: 'Configure multiline grouping for tracebacks',
    sample: 'django',
    text: `## Tracebacks are one entry

A line that matches the **start pattern** begins a new entry; every other line is appended to the entry before it. The traceback in the sample then stays with the error line it belongs to.

### Turn it on
1. In the pipeline, tick **Multiline Aggregation**.
2. Paste the start pattern below and set the type to **Grok**.
3. The test results now show five entries instead of ten lines.`
  },
  {
    id: 'testing',
    title: 'Testing & Validation',
    description: 'Interpret results and debug with step traces',
    sample: 'django',
    text: `## Reading the results

Click an entry to see which step parsed it, how long it took and which fields each step produced.

### When a line does not match
- Compare the separators: one space in the pattern needs one space in the line.
- Use \`%{DATA}\` for text of unknown shape and \`%{GREEDYDATA}\` only at the end.
- Test a single pattern of a pack with its play button.

### Checklist
1. Every line of your sample matches.
2. Multiline entries hold their continuation lines.
3. The fields have the names your queries use.`
  }
];

export const STEP_COUNT = TUTORIAL_STEPS.length;
