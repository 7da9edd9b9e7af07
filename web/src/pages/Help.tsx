import { NotBuiltYet } from './NotBuiltYet';

export default function Help() {
  return <NotBuiltYet name="Help" />;
}
