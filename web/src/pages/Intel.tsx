import { useParams } from 'react-router';
import { NotBuiltYet } from './NotBuiltYet';

export default function Intel() {
  const { symbol } = useParams();
  return (
    <NotBuiltYet name="Intel">
      {symbol && <div style={{ marginTop: 8, color: 'var(--text-body)' }}>Symbol: {symbol}</div>}
    </NotBuiltYet>
  );
}
