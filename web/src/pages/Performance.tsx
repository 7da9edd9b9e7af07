import { NotBuiltYet } from './NotBuiltYet';

export default function Performance() {
  return <NotBuiltYet name="Performance" />;
}
