import { NotBuiltYet } from './NotBuiltYet';

export default function Positions() {
  return <NotBuiltYet name="Positions" />;
}
