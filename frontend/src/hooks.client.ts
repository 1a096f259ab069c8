import type { ClientInit, HandleClientError } from '@sveltejs/kit';
import { readToken } from '$lib/shell';

// The token leaves the address before the router reads it: the router's
// first navigation then keeps the address without it, instead of putting
// the one it started from back for the layout to clean once more.
export const init: ClientInit = () => {
  readToken();
};

// Errors raised while loading or rendering a route go to the console; the
// error page shows the status and the message.
export const handleError: HandleClientError = ({ error, status, message }) => {
  console.error(error);
  const text = status === 404 ? message : error instanceof Error ? error.message : String(error);
  return { message: text };
};
