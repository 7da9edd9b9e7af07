import { LoadingSpinner } from '../../widgets/LoadingSpinner';

/** What a page shows while its code loads: the same as while its first data loads. */
export function PageLoading() {
  return <LoadingSpinner />;
}
