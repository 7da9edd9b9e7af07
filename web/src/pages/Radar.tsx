import { NotBuiltYet } from './NotBuiltYet';

export default function Radar() {
  return <NotBuiltYet name="Radar" />;
}
