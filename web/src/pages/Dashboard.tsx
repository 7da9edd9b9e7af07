import { NotBuiltYet } from './NotBuiltYet';

export default function Dashboard() {
  return <NotBuiltYet name="Dashboard" />;
}
