// A static single-page program: everything renders in the web view.
export const ssr = false;
export const prerender = false;
export const trailingSlash = 'never';
