import { NotBuiltYet } from './NotBuiltYet';

export default function Trades() {
  return <NotBuiltYet name="Trades" />;
}
