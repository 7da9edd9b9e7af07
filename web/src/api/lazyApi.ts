// Loaded on demand (`await import('./lazyApi')`) by components that are themselves split off;
// the same object as the eagerly loaded one, under the same name.
export { api } from './api';
