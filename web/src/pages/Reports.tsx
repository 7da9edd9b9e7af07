import { NotBuiltYet } from './NotBuiltYet';

export default function Reports() {
  return <NotBuiltYet name="Reports" />;
}
