import { NotBuiltYet } from './NotBuiltYet';

export default function Calendar() {
  return <NotBuiltYet name="Calendar" />;
}
