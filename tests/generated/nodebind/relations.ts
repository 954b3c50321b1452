// Every member index.d.ts declares for this directory's schema, used with
// the types it declares; compiled with `tsc --strict --noEmit`, never run.
// Each `@ts-expect-error` line is a misuse the declarations must refuse.
import { ArrowColumn, BrintDb, Gauge, Group, Post, User, __brintdbFingerprint } from './napi';

const user: User.Input = { name: 'ada', posts: null, groups: null, friends: null };
const group: Group.Input = { title: 'g', members: [] };
const bare: Group.Input = { title: 'g' };
const post: Post.Input = { title: 't', author: 1, editor: null };
const gauge: Gauge.Input = { id: 2n ** 63n, ratio: 0.5, big: 1, wide: -1n, many: [1, 2n] };

function everyMember(root: string): void {
  const db: BrintDb = BrintDb.open(root);
  db.commit();
  db.checkpoint();
  db.compact();
  const flushed: Promise<void> = db.commitAsync();
  const createdUser: User.Id = db.createUser(user);
  const oneUser: User | null = db.getUser(createdUser);
  const allUser: User[] = db.allUser();
  const countUser: number = db.countUser();
  const updatedUser: boolean = db.updateUser(createdUser, user);
  const deletedUser: boolean = db.deleteUser(createdUser);
  const pendingUser: [Promise<User.Id>, Promise<User | null>, Promise<User[]>, Promise<boolean>, Promise<boolean>] = [
    db.createUserAsync(user), db.getUserAsync(createdUser), db.allUserAsync(), db.updateUserAsync(createdUser, user),
    db.deleteUserAsync(createdUser),
  ];
  void [oneUser, allUser, countUser, updatedUser, deletedUser, pendingUser, bare];
  const createdGroup: Group.Id = db.createGroup(group);
  const oneGroup: Group | null = db.getGroup(createdGroup);
  const allGroup: Group[] = db.allGroup();
  const countGroup: number = db.countGroup();
  const updatedGroup: boolean = db.updateGroup(createdGroup, group);
  const deletedGroup: boolean = db.deleteGroup(createdGroup);
  const pendingGroup: [Promise<Group.Id>, Promise<Group | null>, Promise<Group[]>, Promise<boolean>, Promise<boolean>] = [
    db.createGroupAsync(group), db.getGroupAsync(createdGroup), db.allGroupAsync(), db.updateGroupAsync(createdGroup, group),
    db.deleteGroupAsync(createdGroup),
  ];
  void [oneGroup, allGroup, countGroup, updatedGroup, deletedGroup, pendingGroup];
  const createdPost: Post.Id = db.createPost(post);
  const onePost: Post | null = db.getPost(createdPost);
  const allPost: Post[] = db.allPost();
  const countPost: number = db.countPost();
  const updatedPost: boolean = db.updatePost(createdPost, post);
  const deletedPost: boolean = db.deletePost(createdPost);
  const pendingPost: [Promise<Post.Id>, Promise<Post | null>, Promise<Post[]>, Promise<boolean>, Promise<boolean>] = [
    db.createPostAsync(post), db.getPostAsync(createdPost), db.allPostAsync(), db.updatePostAsync(createdPost, post),
    db.deletePostAsync(createdPost),
  ];
  void [onePost, allPost, countPost, updatedPost, deletedPost, pendingPost];
  const createdGauge: Gauge.Id = db.createGauge(gauge);
  const oneGauge: Gauge | null = db.getGauge(createdGauge);
  const allGauge: Gauge[] = db.allGauge();
  const countGauge: number = db.countGauge();
  const updatedGauge: boolean = db.updateGauge(createdGauge, gauge);
  const deletedGauge: boolean = db.deleteGauge(createdGauge);
  const pendingGauge: [Promise<Gauge.Id>, Promise<Gauge | null>, Promise<Gauge[]>, Promise<boolean>, Promise<boolean>] = [
    db.createGaugeAsync(gauge), db.getGaugeAsync(createdGauge), db.allGaugeAsync(), db.updateGaugeAsync(createdGauge, gauge),
    db.deleteGaugeAsync(createdGauge),
  ];
  void [oneGauge, allGauge, countGauge, updatedGauge, deletedGauge, pendingGauge];
  const author: User | null = db.postAuthor('p');
  const editor: User | null = db.postEditor('p');
  const byAuthor: Post[] = db.userPostsByAuthor(1);
  const byEditor: Post[] = db.userPostsByEditor(1);
  const linked: void = db.linkGroupUser('g', 2);
  const unlinked: boolean = db.unlinkGroupUser('g', 2n);
  const members: User[] = db.groupMembers('g');
  const groups: Group[] = db.userGroups(1);
  db.linkUserUser(1, 2);
  const unfriended: boolean = db.unlinkUserUser(1, 2);
  const friends: User[] = db.userFriends(1);
  const columns: ArrowColumn[] = [
    db.userIdArrow(), db.groupIdArrow(), db.postIdArrow(), db.postAuthorArrow(),
    db.gaugeIdArrow(), db.gaugeRatioArrow(), db.gaugeBigArrow(), db.gaugeWideArrow(),
  ];
  const first: ArrayBuffer = columns[0].buffer;
  const format: string = columns[0].format;
  const length: number = columns[0].length;
  const maybe: number | null = db.allGauge()[0].maybe;
  const editorId: number | null = db.allPost()[0].editor;
  // @ts-expect-error a user id is a number
  db.getUser('one');
  // @ts-expect-error a post id is text
  db.getPost(1);
  // @ts-expect-error a required field left out
  db.createPost({ title: 't', editor: null });
  // @ts-expect-error a field of the wrong type
  db.createGauge({ ...gauge, ratio: '0.5' });
  // @ts-expect-error a list relation is derived: a record sends none
  db.createGroup({ title: 'g', members: [1] });
  // @ts-expect-error a row carries no list relation
  void db.allUser()[0].posts;
  // @ts-expect-error a created id is no row
  const notRow: User = db.createUser(user);
  const fingerprint: string = __brintdbFingerprint();
  void [flushed, author, editor, byAuthor, byEditor, linked, unlinked, members, groups, unfriended, friends, first,
        format, length, maybe, editorId, notRow, fingerprint];
  const closed: void = db.close();
  void closed;
}

export { everyMember };
