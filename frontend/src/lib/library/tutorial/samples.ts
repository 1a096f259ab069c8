// The tutorial's sample logs and the patterns it teaches.

export const DJANGO_SAMPLE = [
  '2024-11-30 10:15:23,456 INFO django.server "GET /api/orders/ HTTP/1.1" 200 1532',
  '2024-11-30 10:15:24,102 WARNING django.security.csrf Forbidden (CSRF token missing): /api/orders/submit/',
  '2024-11-30 10:15:25,890 ERROR myapp.views Failed to create order for user 42',
  'Traceback (most recent call last):',
  '  File "/app/myapp/views.py", line 88, in create_order',
  '    order.save()',
  '  File "/usr/lib/python3/site-packages/django/db/models/base.py", line 812, in save',
  'django.db.utils.IntegrityError: duplicate key value violates unique constraint "orders_order_ref_key"',
  '2024-11-30 10:15:25,901 INFO django.server "POST /api/orders/ HTTP/1.1" 500 145',
  '2024-11-30 10:15:26,317 INFO celery.worker Task myapp.tasks.send_receipt[8f3c] succeeded in 0.42s'
].join('\n');

export const MIXED_SAMPLE = [
  '{"timestamp":"2024-11-30T10:15:30.000Z","level":"info","service":"api","message":"Request handled"}',
  '2024-11-30 10:15:31,000 INFO legacy.service Old format log message',
  '{"timestamp":"2024-11-30T10:15:32.000Z","level":"error","service":"worker","error":"Queue connection lost"}',
  '2024-11-30 10:15:33,000 WARNING legacy.service Retrying in 5 seconds'
].join('\n');

export const DJANGO_PATTERN = '%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} %{NOTSPACE:logger} %{GREEDYDATA:message}';
export const MULTILINE_START_PATTERN = '^%{TIMESTAMP_ISO8601}';

export type SampleId = 'django' | 'mixed';

export const SAMPLES: Record<SampleId, string> = { django: DJANGO_SAMPLE, mixed: MIXED_SAMPLE };

// The first sample line in the four parts the log-structure picture shows.
export const LOG_PARTS: { text: string; field: string; pattern: string; tone: string }[] = [
  { text: '2024-11-30 10:15:23,456', field: 'timestamp', pattern: '%{TIMESTAMP_ISO8601:timestamp}', tone: 'info' },
  { text: 'INFO', field: 'level', pattern: '%{LOGLEVEL:level}', tone: 'success' },
  { text: 'django.server', field: 'logger', pattern: '%{NOTSPACE:logger}', tone: 'warning' },
  { text: '"GET /api/orders/ HTTP/1.1" 200 1532', field: 'message', pattern: '%{GREEDYDATA:message}', tone: 'secondary' }
];
