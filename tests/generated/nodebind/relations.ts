// Every member index.d.ts declares for this directory's schema, used with
// the types it declares; compiled with `tsc --strict --noEmit`, never run.
import { ArrowColumn, BrintDb, Gauge, Group, Post, User, __brintdbFingerprint } from './napi';

function everyMember(root: string): void {
  const db: BrintDb = BrintDb.open(root);
  db.commit();
  db.checkpoint();
  db.compact();
  const flushed: Promise<void> = db.commitAsync();
  const createdUser: unknown = db.createUser({});
  const oneUser: User | null = db.getUser(createdUser);
  const allUser: User[] = db.allUser();
  const countUser: number = db.countUser();
  const updatedUser: boolean = db.updateUser(createdUser, {});
  const deletedUser: boolean = db.deleteUser(createdUser);
  const pendingUser: Promise<unknown>[] = [db.createUserAsync({}), db.getUserAsync(1), db.allUserAsync(), db.updateUserAsync(1, {}), db.deleteUserAsync(1)];
  void [oneUser, allUser, countUser, updatedUser, deletedUser, pendingUser];
  const createdGroup: unknown = db.createGroup({});
  const oneGroup: Group | null = db.getGroup(createdGroup);
  const allGroup: Group[] = db.allGroup();
  const countGroup: number = db.countGroup();
  const updatedGroup: boolean = db.updateGroup(createdGroup, {});
  const deletedGroup: boolean = db.deleteGroup(createdGroup);
  const pendingGroup: Promise<unknown>[] = [db.createGroupAsync({}), db.getGroupAsync(1), db.allGroupAsync(), db.updateGroupAsync(1, {}), db.deleteGroupAsync(1)];
  void [oneGroup, allGroup, countGroup, updatedGroup, deletedGroup, pendingGroup];
  const createdPost: unknown = db.createPost({});
  const onePost: Post | null = db.getPost(createdPost);
  const allPost: Post[] = db.allPost();
  const countPost: number = db.countPost();
  const updatedPost: boolean = db.updatePost(createdPost, {});
  const deletedPost: boolean = db.deletePost(createdPost);
  const pendingPost: Promise<unknown>[] = [db.createPostAsync({}), db.getPostAsync(1), db.allPostAsync(), db.updatePostAsync(1, {}), db.deletePostAsync(1)];
  void [onePost, allPost, countPost, updatedPost, deletedPost, pendingPost];
  const createdGauge: unknown = db.createGauge({});
  const oneGauge: Gauge | null = db.getGauge(createdGauge);
  const allGauge: Gauge[] = db.allGauge();
  const countGauge: number = db.countGauge();
  const updatedGauge: boolean = db.updateGauge(createdGauge, {});
  const deletedGauge: boolean = db.deleteGauge(createdGauge);
  const pendingGauge: Promise<unknown>[] = [db.createGaugeAsync({}), db.getGaugeAsync(1), db.allGaugeAsync(), db.updateGaugeAsync(1, {}), db.deleteGaugeAsync(1)];
  void [oneGauge, allGauge, countGauge, updatedGauge, deletedGauge, pendingGauge];
  const author: User | null = db.postAuthor(1);
  const editor: User | null = db.postEditor(1);
  const byAuthor: Post[] = db.userPostsByAuthor(1);
  const byEditor: Post[] = db.userPostsByEditor(1);
  const linked: void = db.linkGroupUser(1, 2);
  const unlinked: boolean = db.unlinkGroupUser(1, 2);
  const members: User[] = db.groupMembers(1);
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
  const fingerprint: string = __brintdbFingerprint();
  void [flushed, author, editor, byAuthor, byEditor, linked, unlinked, members, groups, unfriended, friends, first,
        format, length, maybe, fingerprint];
}

export { everyMember };
