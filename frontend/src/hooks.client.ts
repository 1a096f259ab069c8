import type { HandleClientError } from '@sveltejs/kit';

// Errors raised while loading or rendering a route go to the console; the
// error page shows the status and the message.
export const handleError: HandleClientError = ({ error, status, message }) => {
  console.error(error);
  const text = status === 404 ? message : error instanceof Error ? error.message : String(error);
  return { message: text };
};
